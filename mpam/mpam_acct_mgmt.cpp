// MPAM_AcctMgmt: runs the account entries of the chain.
#include "mpam/mpam_internal.h"

extern "C" int MPAM_AcctMgmt(MPAM_HANDLE *handle, int flags) {
    // Built once. It pairs the account facility with the messages RunChain receives for an empty
    // chain, a failure and a success.
    static const mpam::ChainWalk walk = {MPAM_FT_ACCOUNT, "empty chain for account management",
                                         "empty chain for account management",
                                         "account mamagement: fail - terminate normally",
                                         "account managemnet: success - terminate normally"};
    return mpam::RunChain(handle, flags, walk);
}
