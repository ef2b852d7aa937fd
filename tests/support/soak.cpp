// Soak settings and the report file of the crash and stress loops (see
// soak.h). The report is appended with O_APPEND so that the tests of one
// soak run, each in its own process, can share it.
#include "soak.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace twtest {
namespace {

// An unset, non-numeric, zero or negative value gives fallback.
int EnvInt(const char *name, int fallback) {
    const char *v = getenv(name);
    return v && atoi(v) > 0 ? atoi(v) : fallback;
}

// Failed assertions recorded so far in the current test; 0 outside a test.
int FailedParts() {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info) return 0;
    const ::testing::TestResult *result = info->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i) failed += result->GetTestPartResult(i).failed();
    return failed;
}

void Report(const std::string &line) {
    const char *file = getenv("TW_SOAK_REPORT");
    // Without TW_SOAK_REPORT nothing is written; a failed open is also ignored.
    if (!file || !*file) return;
    // O_APPEND places each line at the end even when several processes write. Each line goes out
    // in one write.
    int fd = open(file, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    std::string text = line + "\n";
    (void)!write(fd, text.data(), text.size());
    close(fd);
}

}  // namespace

SoakLoop::SoakLoop(const char *store, int suite_rounds)
    : store_(store), rounds_(EnvInt("TW_SOAK_ROUNDS", 0)), min_rounds_(suite_rounds),
      failures_at_start_(FailedParts()) {
    int seconds = EnvInt("TW_SOAK_SECONDS", 0);
    // With neither variable set, the suite's rounds run. end_ then equals now, so time adds no
    // rounds.
    if (rounds_ == 0 && seconds == 0) rounds_ = suite_rounds;
    end_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

SoakLoop::~SoakLoop() {
    Report("crash " + store_ + " " + std::to_string(done_) + " " + std::to_string(FailedParts() - failures_at_start_));
}

bool SoakLoop::Next() {
    // A fixed count wins. Otherwise the loop runs at least min_rounds_ and then until end_: with 5
    // suite rounds and TW_SOAK_SECONDS=60, rounds continue past 5 while under a minute has passed.
    // done_ rises before each round, so round() is 0 in the first.
    bool more = rounds_ > 0 ? done_ < rounds_ : done_ < min_rounds_ || std::chrono::steady_clock::now() < end_;
    if (more) ++done_;
    return more;
}

int StressOps(int suite_ops) { return EnvInt("TW_SOAK_OPS", suite_ops); }

void ReportStress(const char *store, int processes, int ops, long lost, long doubled) {
    Report("stress " + std::string(store) + " " + std::to_string(processes) + " " + std::to_string(ops) + " " +
           std::to_string(lost) + " " + std::to_string(doubled));
}

}  // namespace twtest
