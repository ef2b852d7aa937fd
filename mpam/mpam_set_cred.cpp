// MPAM_SetCred: calls setcred of the PAM-type auth entries whose level
// shares a bit with the levels that succeeded in the last authentication.
#include "mpam/mpam_internal.h"

extern "C" int MPAM_SetCred(MPAM_HANDLE *handle, int flags) {
    if (!handle) return MPAM_INVALID_ARG;
    bool met = false;
    for (MPAM_CHAIN *entry = handle->chain; entry; entry = entry->next) {
        if (entry->facility != MPAM_FT_AUTH) continue;
        met = true;
        if (entry->type != MPAM_MT_PAM || !(entry->level & handle->auth_flags)) continue;
        // The result is not used: credentials follow a decided run.
        mpam::RunEntry(handle, entry, MPAM_SM_SETCRED, flags);
    }
    if (!met) {
        MPAM_LogIt(MPAM_LT_AUTH, "empty chain for setcred");
        return MPAM_EMPTY_CHAIN;
    }
    return 0;
}
