// The MPAM setters over a handle: items, module data, environment, user
// ID, password, identity record, result flags and return value, each
// mapping a failure to its MPAM code.
#include <cstring>

#include "mpam/mpam_internal.h"

extern "C" {

int MPAM_SetItem(MPAM_HANDLE *handle, int item, const void *value) {
    if (!handle) return MPAM_INVALID_ARG;
    return pam_set_item(handle, item, value) == PAM_SUCCESS ? 0 : MPAM_SET_ITEM_ERR;
}

int MPAM_SetData(MPAM_HANDLE *handle, const char *name, void *data, MPAM_CLEANUP_FUNC cleanup) {
    if (!handle || !name) return MPAM_INVALID_ARG;
    return pam_set_data(handle, name, data, cleanup) == PAM_SUCCESS ? 0 : MPAM_SET_DATA_ERR;
}

int MPAM_PutEnv(MPAM_HANDLE *handle, const char *namevalue) {
    if (!handle || !namevalue) return MPAM_INVALID_ARG;
    return pam_putenv(handle, namevalue) == PAM_SUCCESS ? 0 : MPAM_PUTENV_ERR;
}

int MPAM_SetUserID(MPAM_HANDLE *handle, const char *user) {
    if (!handle) return MPAM_INVALID_ARG;
    return pam_set_item(handle, MPAM_ITEM_USERID, user) == PAM_SUCCESS ? 0 : MPAM_SET_USERID_ERR;
}

int MPAM_SetPasswd(MPAM_HANDLE *handle, const char *password) {
    if (!handle) return MPAM_INVALID_ARG;
    return pam_set_item(handle, MPAM_ITEM_PASSWD, password) == PAM_SUCCESS ? 0 : MPAM_SET_PASSWD_ERR;
}

int MPAM_SetIdentInfo(MPAM_HANDLE *handle, void *ident) {
    if (!handle) return MPAM_INVALID_ARG;
    handle->ident = ident;
    return 0;
}

int MPAM_SetResultFlag(MPAM_HANDLE *handle, int index, uint32_t value) {
    if (!handle || !handle->result || index < 0 || index >= 8) return MPAM_INVALID_ARG;
    handle->result->flags[index] = value;
    return 0;
}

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
            size_t len = dot ? static_cast<size_t>(dot - base) : strlen(base);
            if (len >= sizeof result->module) len = sizeof result->module - 1;
            memcpy(result->module, base, len);
            result->module[len] = '\0';
        }
    }
    return 0;
}

}  // extern "C"
