// Whole-process cost of a CGI-like request (attach the configuration, check
// a session in a file of 50) next to a bare program.
#include "web_bench_root.h"

int main(int argc, char **argv) {
    webbench::WebRoot root;
    std::string key = root.MakeSessions(50);
    setenv("TW_BENCH_KEY", key.c_str(), 1);
    benchproc::RegisterComparison("CgiSessionCheck", BARE_PROBE, CHECK_PROBE);
    return benchproc::RunBenchmarks(argc, argv);
}
