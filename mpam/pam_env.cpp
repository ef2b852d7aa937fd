// The handle's environment list (pam_putenv, pam_getenv, pam_getenvlist,
// _pam_findenv): own copies of "name=value" strings in a growing array.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mpam/mpam_internal.h"

extern "C" {

// Returns the index of the first entry whose first length bytes equal name's and are followed by
// '='. Returns -1 on a null argument or no match.
int _pam_findenv(MPAM_HANDLE *handle, const char *name, size_t length) {
    if (!handle || !name) return -1;
    for (int i = 0; i < handle->env_count; ++i) {
        const char *entry = handle->env[i];
        // The entry must be at least `length` long before its byte there
        // is read: a name longer than its text must not read past it.
        if (strnlen(entry, length) == length && strncmp(entry, name, length) == 0 && entry[length] == '=') return i;
    }
    return -1;
}

int pam_putenv(MPAM_HANDLE *handle, const char *namevalue) {
    if (!handle || !namevalue) return PAM_SYSTEM_ERR;
    const char *eq = strchr(namevalue, '=');
    if (!eq) return PAM_SYSTEM_ERR;
    // The name is everything before the first '='. For "A=1=2" the length is 1, so the entry named
    // "A" is matched.
    int index = _pam_findenv(handle, namevalue, static_cast<size_t>(eq - namevalue));
    // The copy is made before any slot changes, so a failed allocation leaves the list as it was.
    char *copy = tw::DupText(namevalue);
    if (!copy) return PAM_BUF_ERR;
    if (index >= 0) {
        free(handle->env[index]);
        handle->env[index] = copy;
        return PAM_SUCCESS;
    }
    if (handle->env_count == handle->env_capacity) {
        // Capacity grows 0, 1, 3, 7, 15. This guard keeps 2 * capacity + 1 within INT32_MAX.
        if (handle->env_capacity > (INT32_MAX - 1) / 2) {
            free(copy);
            return PAM_BUF_ERR;
        }
        int32_t capacity = 2 * handle->env_capacity + 1;
        auto **grown = static_cast<char **>(realloc(handle->env, static_cast<size_t>(capacity) * sizeof(char *)));
        if (!grown) {
            free(copy);
            return PAM_BUF_ERR;
        }
        handle->env = grown;
        handle->env_capacity = capacity;
    }
    handle->env[handle->env_count++] = copy;
    return PAM_SUCCESS;
}

const char *pam_getenv(MPAM_HANDLE *handle, const char *name) {
    // A name holding '=' is rejected. The result points into the handle's own string and stays
    // valid only until that entry is replaced.
    if (!handle || !name || strchr(name, '=')) return nullptr;
    int index = _pam_findenv(handle, name, strlen(name));
    return index < 0 ? nullptr : strchr(handle->env[index], '=') + 1;
}

char **pam_getenvlist(MPAM_HANDLE *handle) {
    if (!handle) return nullptr;
    // Allocates count + 1 slots. calloc zeroes the last one, which ends the list. The caller owns
    // the array and every string. If one copy fails, the copies already made are freed and nullptr
    // is returned.
    auto **list = static_cast<char **>(calloc(static_cast<size_t>(handle->env_count) + 1, sizeof(char *)));
    if (!list) return nullptr;
    for (int i = 0; i < handle->env_count; ++i) {
        list[i] = tw::DupText(handle->env[i]);
        if (!list[i]) {
            for (int j = i - 1; j >= 0; --j) free(list[j]);
            free(list);
            return nullptr;
        }
    }
    return list;
}

}  // extern "C"
