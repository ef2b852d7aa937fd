// Shared pieces of the whole-process benchmarks: a private installation root
// with its own shared-memory key, and the comparison of programs run as
// whole processes. Each run forks and execs the program and waits for it;
// a pair runs its two programs in turn (so background load favours
// neither) and reports the median of the per-turn ratios of wall time and
// of the children's own CPU time.
//
// Programs are timed as copies in the root's "bin", each run a number of
// times before timing: a freshly linked binary starts 40-70 µs slower than
// a copy of itself until its pages have settled in the page cache, so the
// two sides of a pair must be in the same state.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sendfile.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tarnwick_foundation.h"

namespace benchproc {

// A temporary root (etc, log, usr) and a random segment key, exported to the
// environment so that the probes see them; removed with the object.
struct PrivateRoot {
    std::string dir;
    int key = 0;

    PrivateRoot() {
        char tmpl[] = "/tmp/twb.XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        dir = tmpl;
        unsigned r = 0;
        if (getrandom(&r, sizeof r, 0) != sizeof r) abort();
        key = 0x10000000 + static_cast<int>(r % 0x60000000u);
        setenv("TARNWICK_ROOT", dir.c_str(), 1);
        setenv("TARNWICK_SHM_KEY", std::to_string(key).c_str(), 1);
        TW_RootReload();
        for (const char *sub : {"/etc", "/log", "/usr"}) mkdir((dir + sub).c_str(), 0700);
    }
    ~PrivateRoot() {
        CloseIni();
        int id = shmget(key, 0, 0);
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
        MFILE_DirRemove(dir.c_str());
    }
    PrivateRoot(const PrivateRoot &) = delete;
    PrivateRoot &operator=(const PrivateRoot &) = delete;

    void Write(const std::string &rel, const std::string &text) const { WriteAbs(dir + rel, text); }

    // A copy of the program in the root's "bin", already run kWarmRuns
    // times; the path of the copy.
    std::string Install(const char *program) const;
    static void WriteAbs(const std::string &path, const std::string &text) {
        FILE *f = fopen(path.c_str(), "w");
        if (!f || fwrite(text.data(), 1, text.size(), f) != text.size()) abort();
        fclose(f);
    }
};

// Runs the program to its end; the CPU time (user + system) it used, in µs.
inline double RunProgram(const char *path) {
    pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        char *argv[] = {const_cast<char *>(path), nullptr};
        execv(path, argv);
        _exit(127);
    }
    int status = 0;
    struct rusage ru = {};
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) abort();
    auto us = [](const timeval &tv) { return tv.tv_sec * 1e6 + tv.tv_usec; };
    return us(ru.ru_utime) + us(ru.ru_stime);
}

constexpr int kWarmRuns = 20;

inline std::string PrivateRoot::Install(const char *program) const {
    mkdir((dir + "/bin").c_str(), 0700);
    const char *base = strrchr(program, '/');
    std::string copy = dir + "/bin/" + (base ? base + 1 : program);
    int in = open(program, O_RDONLY | O_CLOEXEC);
    int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
    struct stat st;
    if (in < 0 || out < 0 || fstat(in, &st) != 0) abort();
    for (off_t at = 0; at < st.st_size;)
        if (sendfile(out, in, &at, static_cast<size_t>(st.st_size - at)) <= 0) abort();
    close(in);
    if (close(out) != 0) abort();
    for (int i = 0; i < kWarmRuns; ++i) RunProgram(copy.c_str());
    return copy;
}

// One pair's figures from its last run: medians of the per-turn ratios.
struct PairResult {
    std::string label;
    double probe_us = 0, base_us = 0, probe_cpu_us = 0, base_cpu_us = 0, wall_ratio = 0, cpu_ratio = 0, target = 0;
};

inline std::vector<PairResult> &PairResults() {
    static std::vector<PairResult> results;
    return results;
}

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Registers BM_<label>: probe and base in turn (which goes first changes
// every turn), with the medians of both sides and of the per-turn ratios
// as counters; PrintPairs shows them again at the end with the target.
inline void RegisterPair(const std::string &label, const std::string &base, const std::string &probe,
                         double target = 0) {
    benchmark::RegisterBenchmark(("BM_" + label).c_str(), [=](benchmark::State &state) {
        using Clock = std::chrono::steady_clock;
        std::vector<double> wall[2], cpu[2], wall_ratio, cpu_ratio;
        bool base_first = true;
        for (auto _ : state) {
            double w[2], c[2];
            for (int i = 0; i < 2; ++i) {
                int which = ((i == 0) == base_first) ? 0 : 1;  // 0 base, 1 probe
                auto t0 = Clock::now();
                c[which] = RunProgram(which == 0 ? base.c_str() : probe.c_str());
                w[which] = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
            }
            for (int k = 0; k < 2; ++k) {
                wall[k].push_back(w[k]);
                cpu[k].push_back(c[k]);
            }
            wall_ratio.push_back(w[1] / w[0]);
            if (c[0] > 0) cpu_ratio.push_back(c[1] / c[0]);
            base_first = !base_first;
        }
        PairResult r{label,          Median(wall[1]),    Median(wall[0]),    Median(cpu[1]),
                     Median(cpu[0]), Median(wall_ratio), Median(cpu_ratio), target};
        state.counters["base_us"] = r.base_us;
        state.counters["probe_us"] = r.probe_us;
        state.counters["ratio"] = r.wall_ratio;
        state.counters["cpu_ratio"] = r.cpu_ratio;
        auto &all = PairResults();
        auto same = std::find_if(all.begin(), all.end(), [&](const PairResult &p) { return p.label == label; });
        if (same != all.end())
            *same = r;
        else
            all.push_back(r);
    })->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);
}

// The pairs' figures as a table: medians of each side's wall time and of
// the per-turn ratios of wall and CPU time; a target is judged on the
// wall-time ratio and shown as "ok" or "ABOVE" (the table never fails).
inline void PrintPairs() {
    if (PairResults().empty()) return;
    printf("\n%-36s %20s %20s %7s %7s\n", "Whole-process pair (medians)", "probe us wall/cpu", "base us wall/cpu",
           "wall", "cpu");
    for (const PairResult &r : PairResults()) {
        printf("%-36s %10.1f %9.1f %10.1f %9.1f %7.3f %7.3f", r.label.c_str(), r.probe_us, r.probe_cpu_us, r.base_us,
               r.base_cpu_us, r.wall_ratio, r.cpu_ratio);
        if (r.target > 0) printf("  %s %.2f", r.wall_ratio <= r.target ? "ok   <=" : "ABOVE", r.target);
        printf("\n");
    }
    fflush(stdout);
}

inline int RunBenchmarks(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    PrintPairs();
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchproc
