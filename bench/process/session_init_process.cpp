// Whole-process cost of a program that calls session_init against an
// already loaded configuration segment, next to the same program without
// the library. Each iteration forks and execs the program and waits for it.
// BM_Interleaved runs both in turn and reports their ratio, which keeps
// background load from favouring either side.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/ipc.h>
#include <sys/random.h>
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


void RunProgram(const char *path) {
    pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        char *argv[] = {const_cast<char *>(path), nullptr};
        execv(path, argv);
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) abort();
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
    bool bare_first = true;
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            bool run_bare = (i == 0) == bare_first;
            auto t0 = Clock::now();
            RunProgram(run_bare ? BARE_PROBE : SESSION_PROBE);
            (run_bare ? bare : lib) += Clock::now() - t0;
        }
        bare_first = !bare_first;
    }
    double n = static_cast<double>(state.iterations());
    double bare_us = std::chrono::duration<double, std::micro>(bare).count() / n;
    double lib_us = std::chrono::duration<double, std::micro>(lib).count() / n;
    state.counters["bare_us"] = bare_us;
    state.counters["session_us"] = lib_us;
    state.counters["ratio"] = lib_us / bare_us;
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
