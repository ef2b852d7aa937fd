// Security levels reached by the last run: the OR of the levels of the
// auth (MPAM_AuthSecLvl) and account (MPAM_AcctSecLvl) modules that
// succeeded.
#include "mpam/mpam_internal.h"

extern "C" {

int MPAM_AuthSecLvl(MPAM_HANDLE *handle, uint32_t *level) {
    if (!handle || !level) return MPAM_INVALID_ARG;
    *level = handle->auth_flags;
    return 0;
}

int MPAM_AcctSecLvl(MPAM_HANDLE *handle, uint32_t *level) {
    if (!handle || !level) return MPAM_INVALID_ARG;
    *level = handle->acct_flags;
    return 0;
}

}  // extern "C"
