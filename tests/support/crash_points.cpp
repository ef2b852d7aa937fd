// Enumeration of an operation's write points for the crash tests (see
// crash_points.h). The count travels from the dry-run child through a
// shared anonymous page, since an exit status holds only a byte.
#include "crash_points.h"

#include <ftw.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tw_test.h"

namespace twtest {

long CountWritePoints(const std::function<void()> &reset, const std::function<int()> &op) {
    // The shared mapping outlives the fork, so the parent reads the count the child stored before
    // it exited.
    void *page = mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        ADD_FAILURE() << "no shared page for the write count";
        return 0;
    }
    long *count = static_cast<long *>(page);
    *count = -1;
    // The dry run starts from the same state as each faulted run, so the points it counts are the
    // points later armed.
    reset();
    int status = RunInChild([&] {
        tw::fault::StartCounting();
        // Counting starts just before op, so only op's write points are counted.
        int rc = op();
        *count = tw::fault::Counted();
        return rc;
    });
    long n = *count;
    munmap(page, sizeof(long));
    // No fault is armed here, so a nonzero status means op fails by itself.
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
        // Points are 1-based and each run starts from a fresh reset(). For 3 points and three
        // kinds, that makes nine runs.
        for (long n = 1; n <= count; ++n) {
            reset();
            int status = RunInChild([&] {
                tw::fault::Set(n, kind);
                return op();
            });
            // kKill and kTorn must end the child with status 137. A child that lived is reported
            // and its checker skipped. With kFail, op returns and any status goes to the checker.
            if (kind != tw::fault::kFail && status != kKilledStatus) {
                ADD_FAILURE() << KindName(kind) << " at write " << n << " of " << count
                              << ": the child was not killed (exit " << status << ")";
                continue;
            }
            check(CrashRun{n, kind, status});
            // A fatal failure in check ends the whole loop, so it is not repeated at every later
            // point.
            if (::testing::Test::HasFatalFailure()) return count;
        }
    }
    return count;
}

namespace {

// nftw's callback takes no user pointer, so the tree being filled and the prefix length are
// globals, set only for the duration of one ReadTree.
Tree *g_walk = nullptr;
size_t g_prefix = 0;

int Collect(const char *p, const struct stat *st, int type, struct FTW *) {
    // Only regular files are kept. Cutting the prefix turns "<dir>/a/b" into "a/b". The mode keeps
    // the permission, set-ID and sticky bits.
    if (type == FTW_F) g_walk->emplace(std::string(p + g_prefix), FileState{ReadFile(p), unsigned(st->st_mode & 07777)});
    return 0;
}

}  // namespace

Tree ReadTree(const std::string &dir) {
    Tree tree;
    g_walk = &tree;
    // The +1 also drops the slash after dir.
    g_prefix = dir.size() + 1;
    nftw(dir.c_str(), Collect, 16, FTW_PHYS);
    g_walk = nullptr;
    return tree;
}

void RestoreTree(const std::string &dir, const Tree &tree) {
    // Files absent from the snapshot, such as temporaries, are removed first.
    for (const std::string &extra : NewFiles(tree, ReadTree(dir))) ::unlink((dir + "/" + extra).c_str());
    for (const auto &[rel, file] : tree) {
        std::string path = dir + "/" + rel;
        ::unlink(path.c_str());
        WriteFile(path, file.content, int(file.mode));
        ::chmod(path.c_str(), file.mode);  // past the umask, set-user-ID included
    }
}

std::vector<std::string> NewFiles(const Tree &before, const Tree &now) {
    std::vector<std::string> out;
    for (const auto &entry : now)
        if (!before.count(entry.first)) out.push_back(entry.first);
    return out;
}

const char *KindName(tw::fault::Kind kind) {
    switch (kind) {
    case tw::fault::kKill: return "kill";
    case tw::fault::kTorn: return "torn";
    case tw::fault::kFail: return "fail";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

}  // namespace twtest
