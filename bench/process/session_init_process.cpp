// Whole-process cost of a program that calls session_init against an
// already loaded configuration segment, next to the same program without
// the library.
#include "../support/process_compare.h"

int main(int argc, char **argv) {
    benchproc::PrivateRoot root;
    root.Write("/etc/tarnwick.conf", "MYHOSTNAME=mail.example.test\nDEFAULT_LANGUAGE=en\nLEVELS={1,100,10,5}\n");
    if (StartIni() != 1) abort();
    benchproc::RegisterPair("SessionInit_vs_Bare", root.Install(BARE_PROBE), root.Install(SESSION_PROBE), 1.15);
    return benchproc::RunBenchmarks(argc, argv);
}
