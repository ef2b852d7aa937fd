// MPAM_Close: runs the module data cleanups, frees the environment, the
// chain and the items (wiped), the result record and the handle. The
// identity record belongs to whoever set it and is left alone.
#include <cstdlib>

#include "mpam/mpam_internal.h"

extern "C" int MPAM_Close(MPAM_HANDLE *handle, int status) {
    if (!handle) return MPAM_INVALID_ARG;
    while (MPAM_DATA *entry = handle->data) {
        handle->data = entry->next;
        if (entry->cleanup) entry->cleanup(handle, entry->data, status);
        free(entry->name);
        free(entry);
    }
    for (int i = handle->env_count - 1; i >= 0; --i) free(handle->env[i]);
    free(handle->env);
    handle->env = nullptr;
    handle->env_count = handle->env_capacity = 0;
    MPAM_FreeChain(handle->chain);
    handle->chain = handle->current = nullptr;
    for (int item = 1; item < MPAM_ITEM_COUNT; ++item) pam_set_item(handle, item, nullptr);
    free(handle->result);
    free(handle);
    MPAM_LogIt(MPAM_LT_LOG, "close successed");
    return 0;
}
