// What every fuzz target shares: the private root it runs in and the check
// that ends the run when an oracle fails.
//
// A failed check writes the file, line and condition to standard error and
// aborts, so libFuzzer records the input as a crash and the replay program
// of the test suite fails its CTest case.
#pragma once

#include <cstdio>
#include <cstdlib>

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
// key, made on first use and removed when the process exits normally.
inline const twtest::TempRoot &Root() {
    static twtest::TempRoot root;
    return root;
}

}  // namespace fuzz
