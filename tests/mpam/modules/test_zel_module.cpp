// Test ZEL-type module: zel_Verify traces with tag= and returns rc=<code>
// (0 by default).
#include "test_module_common.h"

extern "C" int zel_Verify(MPAM_HANDLE *handle, int argc, const char **argv) {
    testmod::Trace(handle, argc, argv, "zel");
    return testmod::IntOption(argc, argv, "rc", 0);
}
