// Loops of the crash and stress tests that a soak run makes longer. The
// suite runs a few rounds (or a few operations per process); a soak run
// sets TW_SOAK_SECONDS (keep going for that long, at least the suite's
// rounds), TW_SOAK_ROUNDS (that many rounds) or TW_SOAK_OPS (operations per
// process of the stress tests), and TW_SOAK_REPORT, a file each loop adds
// its figures to, one line per test:
//   crash <store> <rounds> <violations>
//   stress <store> <processes> <operations each> <lost> <doubled>
// scripts/soak reads them back into its summary.
#pragma once

#include <chrono>
#include <string>

namespace twtest {

// Rounds of one crash loop. Next() says whether another round follows; a
// violation is a failed check of the test during the loop (gtest's failed
// parts), so the report counts them without the test keeping a tally.
class SoakLoop {
public:
    SoakLoop(const char *store, int suite_rounds);
    ~SoakLoop();  // adds the "crash" line to the report
    SoakLoop(const SoakLoop &) = delete;
    SoakLoop &operator=(const SoakLoop &) = delete;

    bool Next();
    int round() const { return done_ - 1; }  // of the round now running, from 0

private:
    std::string store_;
    int rounds_;                      // fixed count; 0 when time decides
    int min_rounds_;
    std::chrono::steady_clock::time_point end_;
    int done_ = 0;
    int failures_at_start_;
};

// Operations per process of a stress test: TW_SOAK_OPS, else suite_ops.
int StressOps(int suite_ops);

// Adds the "stress" line to the report.
void ReportStress(const char *store, int processes, int ops, long lost, long doubled);

}  // namespace twtest
