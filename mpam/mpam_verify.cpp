// MPAM_Verify: one pass over every entry, auth and account alike.
#include "mpam/mpam_internal.h"

extern "C" int MPAM_Verify(MPAM_HANDLE *handle, int flags) {
    static const mpam::ChainWalk walk = {-1, "empty authentication chain", "empty authentication chain",
                                         "authentication: fail - terminate normally",
                                         "authentication: success - terminate normally"};
    return mpam::RunChain(handle, flags, walk);
}
