// A console reporter that ends a benchmark program's output with a table of
// ratios: every benchmark "BM_X/args" next to its floor "BM_XFloor/args"
// (the same unavoidable work done the plainest way), and any pair named
// explicitly. CPU time is compared (the machine is shared, so wall time
// varies more); with repetitions the median counts (run the program with
// --benchmark_enable_random_interleaving=true so that a benchmark and its
// floor take turns and a change of background load hits both). A pair may carry a
// target, shown as "ok" or "ABOVE"; the table reports, it never fails a run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace benchfloor {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Targets for floor pairs whose name starts with `prefix`.
    void Target(std::string prefix, double limit) { targets_.push_back({std::move(prefix), limit}); }
    // An explicit pair: `what` against `base`, with an optional target.
    void Pair(std::string what, std::string base, double limit = 0) {
        pairs_.push_back({std::move(what), std::move(base), limit, true});
    }

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred) continue;
            if (r.run_type == Run::RT_Iteration) cpu_[Plain(r.benchmark_name())].push_back(r.GetAdjustedCPUTime());
            else if (r.aggregate_name == "median") median_[Plain(r.run_name.str())] = r.GetAdjustedCPUTime();
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto &[name, t] : median_) cpu_[name] = {t};  // repetitions shown as aggregates only
        std::vector<Row> rows;
        for (const auto &[name, times] : cpu_) {
            const size_t slash = name.find('/');
            const std::string head = name.substr(0, slash);
            if (head.size() >= 5 && head.compare(head.size() - 5, 5, "Floor") == 0) continue;
            const std::string floor = head + "Floor" + (slash == std::string::npos ? "" : name.substr(slash));
            if (cpu_.count(floor)) rows.push_back({name, floor, LimitFor(name), false});
        }
        rows.insert(rows.end(), pairs_.begin(), pairs_.end());
        if (rows.empty()) return;
        printf("\n%-52s %12s %12s %7s\n", "Ratio of CPU time to its floor", "time", "floor", "ratio");
        for (const Row &row : rows) {
            if (!cpu_.count(row.what) || !cpu_.count(row.base)) continue;
            const double t = Median(cpu_[row.what]), b = Median(cpu_[row.base]);
            printf("%-52s %12.1f %12.1f %7.2f", row.what.c_str(), t, b, b > 0 ? t / b : 0.0);
            if (row.limit > 0) printf("  %s %.2f", b > 0 && t / b <= row.limit ? "ok   <=" : "ABOVE", row.limit);
            printf("\n");
            if (row.named) printf("  (base: %s)\n", row.base.c_str());
        }
        fflush(stdout);
    }

private:
    struct Row {
        std::string what, base;
        double limit;
        bool named;  // an explicit pair, whose base is printed
    };
    double LimitFor(const std::string &name) const {
        for (const auto &[prefix, limit] : targets_)
            if (name.compare(0, prefix.size(), prefix) == 0) return limit;
        return 0;
    }
    // A name without its "/repeats:N" part, so that pairs name benchmarks
    // the same way with or without repetitions.
    static std::string Plain(std::string name) {
        const size_t at = name.find("/repeats:");
        if (at != std::string::npos) name.erase(at, name.find('/', at + 1) - at);
        return name;
    }
    static double Median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    std::map<std::string, std::vector<double>> cpu_;
    std::map<std::string, double> median_;
    std::vector<std::pair<std::string, double>> targets_;
    std::vector<Row> pairs_;
};

}  // namespace benchfloor
