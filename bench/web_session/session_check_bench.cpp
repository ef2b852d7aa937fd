// MUSER_SessCheck in one process on a session file of 1 and of 50
// sessions (the key checked is the oldest, so the whole file is read),
// plain and with the refresh that rewrites the record.
#include <benchmark/benchmark.h>

#include "web_bench_root.h"

namespace {

webbench::WebRoot *g_root = nullptr;

void BM_SessCheck(benchmark::State &state) {
    std::string key = g_root->MakeSessions(static_cast<int>(state.range(0)));
    int flags = static_cast<int>(state.range(1));
    for (auto _ : state) {
        if (MUSER_SessCheck(webbench::kUser, key.c_str(), flags) != 0) state.SkipWithError("check failed");
    }
}
BENCHMARK(BM_SessCheck)
    ->ArgsProduct({{1, 50}, {0, MUSER_SESS_TOUCH | MUSER_SESS_CHECKIP}})
    ->ArgNames({"sessions", "flags"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    webbench::WebRoot root;
    g_root = &root;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
