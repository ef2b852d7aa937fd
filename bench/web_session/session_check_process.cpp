// Whole-process cost of a CGI-like request (attach the configuration,
// check a session in a file of 50 with refresh and address check) next to
// its floor, a hand-written C program making only the same unavoidable
// calls, and next to a bare program; once with the dynamic C library and
// once fully static.
#include "web_bench_root.h"

int main(int argc, char **argv) {
    webbench::WebRoot root;
    std::string key = root.MakeSessions(50);
    setenv("TW_BENCH_KEY", key.c_str(), 1);
    // What the floor would otherwise compute: the user's files and the
    // client's lock-out mark (192.0.2.7).
    std::string home = user_home(webbench::kUser);
    setenv("TW_FLOOR_SESSIONS", (home + "/.sessions").c_str(), 1);
    setenv("TW_FLOOR_PASSWD", (home + "/.passwd").c_str(), 1);
    setenv("TW_FLOOR_LOCKMARK", (root.dir + "/tmp/keyguess/c0000207.locked").c_str(), 1);

    std::string check = root.Install(CHECK_PROBE), floor = root.Install(FLOOR_PROBE);
    std::string check_static = root.Install(CHECK_PROBE_STATIC), floor_static = root.Install(FLOOR_PROBE_STATIC);
    std::string bare = root.Install(BARE_PROBE);
    benchproc::RegisterPair("SessionCheck_vs_Floor", floor, check, 1.10);
    benchproc::RegisterPair("SessionCheck_vs_Bare", bare, check);
    benchproc::RegisterPair("SessionCheckStatic_vs_FloorStatic", floor_static, check_static);
    benchproc::RegisterPair("SessionCheckStatic_vs_Bare", bare, check_static);
    benchproc::RegisterPair("SessionCheckStatic_vs_SessionCheck", check, check_static);
    return benchproc::RunBenchmarks(argc, argv);
}
