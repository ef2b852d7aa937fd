// MPAM_Authenticate: runs the auth entries of the chain.
#include "mpam/mpam_internal.h"

// Built once. It selects the auth entries of the chain together with the messages RunChain
// receives for an empty chain, a failure and a success.
extern "C" int MPAM_Authenticate(MPAM_HANDLE *handle, int flags) {
    static const mpam::ChainWalk walk = {MPAM_FT_AUTH, "empty chain for authenticateion",
                                         "empty chain for authentication", "authentication: fail - terminate normally",
                                         "authentication: success - terminate normally"};
    return mpam::RunChain(handle, flags, walk);
}
