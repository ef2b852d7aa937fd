// Shared pieces of the whole-process benchmarks: a private installation root
// with its own shared-memory key, and the comparison of a program built on
// the library with a bare program. Each run forks and execs the program and
// waits for it; BM_Interleaved runs both in turn (so background load favours
// neither) and reports the ratio of wall time and of the children's own CPU
// time.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/ipc.h>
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

// Registers BM_Bare, BM_<name> and BM_Interleaved for the two programs.
inline void RegisterComparison(const char *name, const char *bare, const char *probe) {
    benchmark::RegisterBenchmark("BM_Bare", [bare](benchmark::State &state) {
        for (auto _ : state) RunProgram(bare);
    })->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark((std::string("BM_") + name).c_str(), [probe](benchmark::State &state) {
        for (auto _ : state) RunProgram(probe);
    })->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark("BM_Interleaved", [bare, probe](benchmark::State &state) {
        using Clock = std::chrono::steady_clock;
        Clock::duration wall[2] = {};
        double cpu[2] = {0, 0};
        bool bare_first = true;
        for (auto _ : state) {
            for (int i = 0; i < 2; ++i) {
                int which = ((i == 0) == bare_first) ? 0 : 1;  // 0 bare, 1 library
                auto t0 = Clock::now();
                cpu[which] += RunProgram(which == 0 ? bare : probe);
                wall[which] += Clock::now() - t0;
            }
            bare_first = !bare_first;
        }
        double n = static_cast<double>(state.iterations());
        double bare_us = std::chrono::duration<double, std::micro>(wall[0]).count() / n;
        double lib_us = std::chrono::duration<double, std::micro>(wall[1]).count() / n;
        state.counters["bare_us"] = bare_us;
        state.counters["library_us"] = lib_us;
        state.counters["ratio"] = lib_us / bare_us;
        state.counters["cpu_ratio"] = cpu[0] > 0 ? cpu[1] / cpu[0] : 0;
    })->Unit(benchmark::kMicrosecond)->UseRealTime();
}

inline int RunBenchmarks(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchproc
