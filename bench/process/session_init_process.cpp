// Whole-process cost of a program that calls session_init against an
// already loaded configuration segment, next to the same program without
// the library. Each iteration forks and execs the program and waits for it.
// BM_Interleaved runs both in turn and reports their ratio (wall time, and
// the children's own CPU time), which keeps background load from favouring
// either side.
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

namespace {

// A private root with a loaded segment for the lifetime of the program.
struct LoadedRoot {
    std::string dir;
    int key = 0;

    LoadedRoot() {
        char tmpl[] = "/tmp/twb.XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        dir = tmpl;
        unsigned r = 0;
        if (getrandom(&r, sizeof r, 0) != sizeof r) abort();
        key = 0x10000000 + static_cast<int>(r % 0x60000000u);
        setenv("TARNWICK_ROOT", dir.c_str(), 1);
        setenv("TARNWICK_SHM_KEY", std::to_string(key).c_str(), 1);
        TW_RootReload();
        for (const char *sub : {"/etc", "/log"}) mkdir((dir + sub).c_str(), 0700);
        FILE *f = fopen((dir + "/etc/tarnwick.conf").c_str(), "w");
        if (!f) abort();
        fputs("MYHOSTNAME=mail.example.test\nDEFAULT_LANGUAGE=en\nLEVELS={1,100,10,5}\n", f);
        fclose(f);
        if (StartIni() != 1) abort();
    }
    ~LoadedRoot() {
        CloseIni();
        int id = shmget(key, 0, 0);
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
        unlink((dir + "/etc/tarnwick.conf").c_str());
        unlink((dir + "/log/error.log").c_str());
        rmdir((dir + "/etc").c_str());
        rmdir((dir + "/log").c_str());
        rmdir(dir.c_str());
    }
};


// Runs the program and returns the CPU time (user + system) it used, in
// microseconds; wall time is measured by the caller.
double RunProgram(const char *path) {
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

void BM_Bare(benchmark::State &state) {
    for (auto _ : state) RunProgram(BARE_PROBE);
}
BENCHMARK(BM_Bare)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SessionInit(benchmark::State &state) {
    for (auto _ : state) RunProgram(SESSION_PROBE);
}
BENCHMARK(BM_SessionInit)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Interleaved(benchmark::State &state) {
    using Clock = std::chrono::steady_clock;
    Clock::duration bare{}, lib{};
    double bare_cpu = 0, lib_cpu = 0;
    bool bare_first = true;
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            bool run_bare = (i == 0) == bare_first;
            auto t0 = Clock::now();
            double cpu = RunProgram(run_bare ? BARE_PROBE : SESSION_PROBE);
            (run_bare ? bare : lib) += Clock::now() - t0;
            (run_bare ? bare_cpu : lib_cpu) += cpu;
        }
        bare_first = !bare_first;
    }
    double n = static_cast<double>(state.iterations());
    double bare_us = std::chrono::duration<double, std::micro>(bare).count() / n;
    double lib_us = std::chrono::duration<double, std::micro>(lib).count() / n;
    state.counters["bare_us"] = bare_us;
    state.counters["session_us"] = lib_us;
    state.counters["ratio"] = lib_us / bare_us;
    // CPU time of the child alone: steadier than wall time on a busy host.
    state.counters["cpu_ratio"] = bare_cpu > 0 ? lib_cpu / bare_cpu : 0;
}
BENCHMARK(BM_Interleaved)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    LoadedRoot root;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
