// Items of a handle (pam_set_item, pam_get_item): each stored value is
// the handle's own copy; a replaced or cleared value is wiped before it
// is freed, since items hold passwords.
#include <cstdlib>
#include <cstring>

#include "mpam/mpam_internal.h"

extern "C" const char *const _pam_item_name[MPAM_ITEM_COUNT] = {
    "(NO ITEM)",   "PAM_SERVICE", "PAM_USER",       "PAM_TTY",           "PAM_RHOST",
    "PAM_CONV",    "PAM_AUTHTOK", "PAM_OLDAUTHTOK", "PAM_RUSER",         "PAM_USER_PROMPT",
    "PAM_REPOSITORY", "PAM_AUTHTOK_PROMPT", "PAM_OLDAUTHTOK_PROMPT", nullptr, nullptr};

namespace {

size_t ItemSize(int item, const void *value) {
    if (!value) return 0;
    if (item == PAM_CONV) return sizeof(struct pam_conv);
    if (item == PAM_REPOSITORY) return sizeof(struct pam_repository);
    return strlen(static_cast<const char *>(value)) + 1;
}

}  // namespace

extern "C" {

int pam_set_item(MPAM_HANDLE *handle, int item, const void *value) {
    if (!handle) return PAM_SYSTEM_ERR;
    if (item < 1 || item >= MPAM_ITEM_COUNT) return PAM_SYMBOL_ERR;
    // The new copy is made before the old value goes, so a value taken from
    // the slot itself stays readable while it is copied.
    void *copy = nullptr;
    if (value) {
        size_t size = ItemSize(item, value);
        copy = malloc(size);
        if (copy) memcpy(copy, value, size);
    }
    if (void *old = handle->items[item]) {
        mpam::Wipe(old, ItemSize(item, old));
        free(old);
        handle->items[item] = nullptr;
    }
    if (value && !copy) return PAM_BUF_ERR;
    handle->items[item] = copy;
    return PAM_SUCCESS;
}

int pam_get_item(MPAM_HANDLE *handle, int item, const void **value) {
    if (!handle || !value) return PAM_SYSTEM_ERR;
    if (item < 1 || item >= MPAM_ITEM_COUNT) return PAM_SYMBOL_ERR;
    *value = handle->items[item];
    return PAM_SUCCESS;
}

}  // extern "C"
