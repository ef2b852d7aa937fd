// What every fuzz target shares: the private root it runs in and the check
// that ends the run when an oracle fails.
//
// A failed check writes the file, line and condition to standard error and
// aborts, so libFuzzer records the input as a crash and the replay program
// of the test suite fails its CTest case.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "tests/support/tw_test.h"

#define FUZZ_CHECK(cond)                                                                   \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);      \
            abort();                                                                       \
        }                                                                                  \
    } while (0)

namespace fuzz {

// The target's own root (with "etc", "log" and "usr") and shared-memory
// key, made on first use and removed when the process exits normally. Its
// error log is /dev/null: hostile inputs log a line each.
inline const twtest::TempRoot &Root() {
    static twtest::TempRoot root;
    static bool quiet = symlink("/dev/null", root.path("log/error.log").c_str()) == 0;
    if (!quiet) abort();
    return root;
}

// Standard output as an in-memory file, for targets that read back what
// the library prints: ClearStdout() empties it, Printed() returns what came
// since.
inline void CaptureStdout() {
    static bool done = false;
    if (done) return;
    int fd = memfd_create("fuzz-stdout", 0);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) abort();
    close(fd);
    done = true;
}

inline void ClearStdout() {
    CaptureStdout();
    fflush(stdout);
    if (ftruncate(STDOUT_FILENO, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0) abort();
}

inline std::string Printed() {
    fflush(stdout);
    return twtest::ReadFile("/proc/self/fd/1");  // a fresh reading of the memory file
}

}  // namespace fuzz
