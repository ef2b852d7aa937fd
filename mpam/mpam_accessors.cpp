// The MPAM accessors over a handle: setters and getters of items, module
// data, environment, user ID, password, identity record, result flags and
// return value, and a copy of the whole result record; each maps a
// failure to its MPAM code.
#include <cstddef>
#include <cstring>

#include "mpam/mpam_internal.h"

// The result record is copied out whole to callers (MAUTH_ResultInfoGet).
static_assert(sizeof(MPAM_RESULT) == 100);
// These offsets fix the layout that callers copy: return_value first, module from byte 4, flags
// from byte 68. That leaves module at most 64 bytes.
static_assert(offsetof(MPAM_RESULT, return_value) == 0);
static_assert(offsetof(MPAM_RESULT, module) == 4);
static_assert(offsetof(MPAM_RESULT, flags) == 68);

extern "C" {

// Any pam_set_item result other than success becomes the single MPAM_SET_ITEM_ERR. A null value is
// passed on unchanged, and MPAM_Close relies on that to clear items.
int MPAM_SetItem(MPAM_HANDLE *handle, int item, const void *value) {
    if (!handle) return MPAM_INVALID_ARG;
    return pam_set_item(handle, item, value) == PAM_SUCCESS ? 0 : MPAM_SET_ITEM_ERR;
}

// Only the name is required; data and cleanup may be null.
int MPAM_SetData(MPAM_HANDLE *handle, const char *name, void *data, MPAM_CLEANUP_FUNC cleanup) {
    if (!handle || !name) return MPAM_INVALID_ARG;
    return pam_set_data(handle, name, data, cleanup) == PAM_SUCCESS ? 0 : MPAM_SET_DATA_ERR;
}

int MPAM_PutEnv(MPAM_HANDLE *handle, const char *namevalue) {
    if (!handle || !namevalue) return MPAM_INVALID_ARG;
    return pam_putenv(handle, namevalue) == PAM_SUCCESS ? 0 : MPAM_PUTENV_ERR;
}

// user may be null. pam_token sets it before its remaining checks, so a refused login still names
// the user.
int MPAM_SetUserID(MPAM_HANDLE *handle, const char *user) {
    if (!handle) return MPAM_INVALID_ARG;
    return pam_set_item(handle, MPAM_ITEM_USERID, user) == PAM_SUCCESS ? 0 : MPAM_SET_USERID_ERR;
}

int MPAM_SetPasswd(MPAM_HANDLE *handle, const char *password) {
    if (!handle) return MPAM_INVALID_ARG;
    return pam_set_item(handle, MPAM_ITEM_PASSWD, password) == PAM_SUCCESS ? 0 : MPAM_SET_PASSWD_ERR;
}

// Only the pointer is stored. The record stays owned by the caller, and MPAM_Close does not free
// it.
int MPAM_SetIdentInfo(MPAM_HANDLE *handle, void *ident) {
    if (!handle) return MPAM_INVALID_ARG;
    handle->ident = ident;
    return 0;
}

// Only indexes 0 to 7 are accepted, and the result record must exist; BuildHandle allocates it
// together with the handle.
int MPAM_SetResultFlag(MPAM_HANDLE *handle, int index, uint32_t value) {
    if (!handle || !handle->result || index < 0 || index >= 8) return MPAM_INVALID_ARG;
    handle->result->flags[index] = value;
    return 0;
}

// Every call first empties module. A current entry that is missing, not of PAM type, or unnamed
// therefore leaves no stale name from an earlier module.
int MPAM_SetReturnValue(MPAM_HANDLE *handle, int value) {
    if (!handle || !handle->result) return MPAM_INVALID_ARG;
    MPAM_RESULT *result = handle->result;
    result->return_value = value;
    result->module[0] = '\0';
    const MPAM_CHAIN *entry = handle->current;
    if (entry && entry->type == MPAM_MT_PAM && entry->module) {
        const char *name = static_cast<const MPAM_PAM_MODULE *>(entry->module)->name;
        if (name) {
            // Base name: without the directory and without the last extension.
            const char *base = just_filename(name);
            const char *dot = strrchr(base, '.');
            // For "pam_token.so" the last dot is at 9, so module becomes "pam_token". A base with
            // no dot is kept whole.
            size_t len = dot ? static_cast<size_t>(dot - base) : strlen(base);
            // A longer base is cut to leave room for the terminating NUL.
            if (len >= sizeof result->module) len = sizeof result->module - 1;
            memcpy(result->module, base, len);
            result->module[len] = '\0';
        }
    }
    return 0;
}

int MPAM_GetItem(MPAM_HANDLE *handle, int item, const void **value) {
    if (!handle || !value) return MPAM_INVALID_ARG;
    return pam_get_item(handle, item, value) == PAM_SUCCESS ? 0 : MPAM_GET_ITEM_ERR;
}

int MPAM_GetData(MPAM_HANDLE *handle, const char *name, const void **data) {
    if (!handle || !name || !*name || !data) return MPAM_INVALID_ARG;
    return pam_get_data(handle, name, data) == PAM_SUCCESS ? 0 : MPAM_GET_DATA_ERR;
}

const char *MPAM_GetEnv(MPAM_HANDLE *handle, const char *name) { return pam_getenv(handle, name); }

char **MPAM_GetEnvList(MPAM_HANDLE *handle) { return pam_getenvlist(handle); }

// value starts null, and *user is written only on success, so on failure the caller's pointer
// keeps its old value.
int MPAM_GetUserID(MPAM_HANDLE *handle, const char **user) {
    if (!handle || !user) return MPAM_INVALID_ARG;
    const void *value = nullptr;
    if (pam_get_item(handle, MPAM_ITEM_USERID, &value) != PAM_SUCCESS) return MPAM_GET_USERID_ERR;
    *user = static_cast<const char *>(value);
    return 0;
}

int MPAM_GetPasswd(MPAM_HANDLE *handle, const char **password) {
    if (!handle || !password) return MPAM_INVALID_ARG;
    const void *value = nullptr;
    if (pam_get_item(handle, MPAM_ITEM_PASSWD, &value) != PAM_SUCCESS) return MPAM_GET_PASSWD_ERR;
    *password = static_cast<const char *>(value);
    return 0;
}

// Gives whatever MPAM_SetIdentInfo stored last, which is null on a new handle because BuildHandle
// uses calloc.
int MPAM_GetIdentInfo(MPAM_HANDLE *handle, void **ident) {
    if (!handle || !ident) return MPAM_INVALID_ARG;
    *ident = handle->ident;
    return 0;
}

int MPAM_GetResultFlag(MPAM_HANDLE *handle, int index, uint32_t *value) {
    if (!handle || !handle->result || !value || index < 0 || index >= 8) return MPAM_INVALID_ARG;
    *value = handle->result->flags[index];
    return 0;
}

int MPAM_GetReturnValue(MPAM_HANDLE *handle, int *value) {
    if (!handle || !handle->result || !value) return MPAM_INVALID_ARG;
    *value = handle->result->return_value;
    return 0;
}

// Copies the whole record by value, including module and all eight flags.
int MPAM_GetResultInfo(MPAM_HANDLE *handle, MPAM_RESULT *result) {
    if (!handle || !handle->result || !result) return MPAM_INVALID_ARG;
    *result = *handle->result;
    return 0;
}

}  // extern "C"
