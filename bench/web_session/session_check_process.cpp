// Whole-process cost of a CGI-like request (attach the configuration,
// check a session in a file of 50) next to a bare program. Each iteration
// forks and execs the program; BM_Interleaved alternates both and reports
// the ratio of wall time and of the children's CPU time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "web_bench_root.h"

namespace {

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

void BM_CgiSessionCheck(benchmark::State &state) {
    for (auto _ : state) RunProgram(CHECK_PROBE);
}
BENCHMARK(BM_CgiSessionCheck)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Interleaved(benchmark::State &state) {
    using Clock = std::chrono::steady_clock;
    Clock::duration bare{}, cgi{};
    double bare_cpu = 0, cgi_cpu = 0;
    bool bare_first = true;
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            bool run_bare = (i == 0) == bare_first;
            auto t0 = Clock::now();
            double cpu = RunProgram(run_bare ? BARE_PROBE : CHECK_PROBE);
            (run_bare ? bare : cgi) += Clock::now() - t0;
            (run_bare ? bare_cpu : cgi_cpu) += cpu;
        }
        bare_first = !bare_first;
    }
    double n = static_cast<double>(state.iterations());
    double bare_us = std::chrono::duration<double, std::micro>(bare).count() / n;
    double cgi_us = std::chrono::duration<double, std::micro>(cgi).count() / n;
    state.counters["bare_us"] = bare_us;
    state.counters["cgi_us"] = cgi_us;
    state.counters["ratio"] = cgi_us / bare_us;
    state.counters["cpu_ratio"] = bare_cpu > 0 ? cgi_cpu / bare_cpu : 0;
}
BENCHMARK(BM_Interleaved)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    webbench::WebRoot root;
    std::string key = root.MakeSessions(50);
    setenv("TW_BENCH_KEY", key.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
