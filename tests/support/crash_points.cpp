// Enumeration of an operation's write points for the crash tests (see
// crash_points.h). The count travels from the dry-run child through a
// shared anonymous page, since an exit status holds only a byte.
#include "crash_points.h"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include "tw_test.h"

namespace twtest {

long CountWritePoints(const std::function<void()> &reset, const std::function<int()> &op) {
    void *page = mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        ADD_FAILURE() << "no shared page for the write count";
        return 0;
    }
    long *count = static_cast<long *>(page);
    *count = -1;
    reset();
    int status = RunInChild([&] {
        tw::fault::StartCounting();
        int rc = op();
        *count = tw::fault::Counted();
        return rc;
    });
    long n = *count;
    munmap(page, sizeof(long));
    EXPECT_EQ(status, 0) << "the operation fails without a fault";
    return n;
}

long ForEachWritePoint(const std::function<void()> &reset, const std::function<int()> &op,
                       const std::function<void(const CrashRun &)> &check,
                       std::initializer_list<tw::fault::Kind> kinds) {
    long count = CountWritePoints(reset, op);
    if (count <= 0) {
        ADD_FAILURE() << "the operation passes no write point";
        return 0;
    }
    for (tw::fault::Kind kind : kinds) {
        for (long n = 1; n <= count; ++n) {
            reset();
            int status = RunInChild([&] {
                tw::fault::Set(n, kind);
                return op();
            });
            if (kind != tw::fault::kFail && status != kKilledStatus) {
                ADD_FAILURE() << KindName(kind) << " at write " << n << " of " << count
                              << ": the child was not killed (exit " << status << ")";
                continue;
            }
            check(CrashRun{n, kind, status});
            if (::testing::Test::HasFatalFailure()) return count;
        }
    }
    return count;
}

const char *KindName(tw::fault::Kind kind) {
    switch (kind) {
    case tw::fault::kKill: return "kill";
    case tw::fault::kTorn: return "torn";
    case tw::fault::kFail: return "fail";
    }
    return "?";
}

}  // namespace twtest
