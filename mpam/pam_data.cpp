// Named module data (pam_set_data, pam_get_data): a list of name, data
// pointer and cleanup function; new names go to the front.
#include <cstdlib>
#include <cstring>

#include "mpam/mpam_internal.h"

namespace {

// Walks the list from the front and returns the first entry whose name equals name byte for byte,
// or nullptr on an empty list or no match. pam_set_data replaces an existing name in place, so
// each name appears at most once.
MPAM_DATA *Find(MPAM_HANDLE *handle, const char *name) {
    for (MPAM_DATA *entry = handle->data; entry; entry = entry->next)
        if (strcmp(entry->name, name) == 0) return entry;
    return nullptr;
}

}  // namespace

extern "C" {

int pam_set_data(MPAM_HANDLE *handle, const char *name, void *data, MPAM_CLEANUP_FUNC cleanup) {
    if (!handle || !name) return PAM_SYSTEM_ERR;
    if (MPAM_DATA *entry = Find(handle, name)) {
        // The old cleanup runs with 0 as its last argument before the data is replaced. The entry
        // keeps its place in the list.
        if (entry->cleanup) entry->cleanup(handle, entry->data, 0);
        entry->data = data;
        entry->cleanup = cleanup;
        return PAM_SUCCESS;
    }
    auto *entry = static_cast<MPAM_DATA *>(calloc(1, sizeof(MPAM_DATA)));
    if (!entry) return PAM_BUF_ERR;
    entry->name = tw::DupText(name);
    // If the name copy fails, the entry is freed before it is linked, so the list stays unchanged.
    if (!entry->name) {
        free(entry);
        return PAM_BUF_ERR;
    }
    entry->data = data;
    entry->cleanup = cleanup;
    // New entries go to the front of the list.
    entry->next = handle->data;
    handle->data = entry;
    return PAM_SUCCESS;
}

int pam_get_data(MPAM_HANDLE *handle, const char *name, const void **data) {
    if (!handle || !name || !data) return PAM_SYSTEM_ERR;
    MPAM_DATA *entry = Find(handle, name);
    if (!entry) return PAM_NO_MODULE_DATA;
    *data = entry->data;
    return PAM_SUCCESS;
}

}  // extern "C"
