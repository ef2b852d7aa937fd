// The MAUTH facade: a wrapper handle around one MPAM handle, chain runs
// with no flags, result readers, and the mapping of MPAM init codes to the
// short MAUTH list.
#include <cstdarg>
#include <cstdlib>

#include "mpam/mpam_internal.h"

namespace {

// Every MPAM init failure is folded into the shorter MAUTH list. Both module-load errors become
// MAUTH_LOAD_MODULE_ERR, and any code not named here, including codes added to MPAM later, becomes
// MAUTH_INIT_ERR. Only Wrap calls it, and only with a non-zero code.
int MapInitCode(int rc) {
    switch (rc) {
    case MPAM_LOAD_PAM_ERR:
    case MPAM_LOAD_ZEL_ERR: return MAUTH_LOAD_MODULE_ERR;
    case MPAM_CONFIG_ERR: return MAUTH_CONFIG_ERR;
    case MPAM_BAD_LEVEL: return MAUTH_BAD_LEVEL;
    case MPAM_BAD_MODULE_TYPE: return MAUTH_BAD_MODULE_TYPE;
    case MPAM_BAD_FACILITY: return MAUTH_BAD_FACILITY;
    case MPAM_BAD_CONTROL: return MAUTH_BAD_CONTROL;
    default: return MAUTH_INIT_ERR;
    }
}

// Wraps the result of an MPAM init into a MAUTH handle.
int Wrap(MAUTH_HANDLE **out, int rc, MPAM_HANDLE *mpam) {
    // A failed init closes the MPAM handle here with the init's own code, so the caller never
    // receives a partial handle. The entry points have already set *out to null, and it stays
    // null.
    if (rc != 0) {
        MPAM_Close(mpam, rc);
        return MapInitCode(rc);
    }
    // The wrapper holds nothing but the MPAM pointer. If it cannot be allocated, the MPAM handle
    // that did initialise is closed with status 0, so no open handle is left behind.
    auto *handle = static_cast<MAUTH_HANDLE *>(malloc(sizeof(MAUTH_HANDLE)));
    if (!handle) {
        MPAM_Close(mpam, 0);
        return MAUTH_NO_MEMORY;
    }
    handle->mpam = mpam;
    *out = handle;
    return MAUTH_OK;
}

// A handle whose mpam pointer is null counts as invalid. Every entry point below checks this
// before it dereferences handle->mpam.
bool Valid(const MAUTH_HANDLE *handle) { return handle && handle->mpam; }

}  // namespace

extern "C" {

// *out is cleared before the other arguments are checked. A caller therefore sees null after any
// failure, once out itself is non-null. An empty path or program is refused before MPAM is called.
int MAUTH_Init(MAUTH_HANDLE **out, const char *path, const char *program, int from_cache) {
    if (!out) return MAUTH_INVALID_ARG;
    *out = nullptr;
    if (!path || !*path || !program || !*program) return MAUTH_INVALID_ARG;
    MPAM_HANDLE *mpam = nullptr;
    int rc = MPAM_Init(&mpam, path, program, from_cache);
    return Wrap(out, rc, mpam);
}

int MAUTH_InitByStr(MAUTH_HANDLE **out, const char *text, const char *program, int length) {
    if (!out) return MAUTH_INVALID_ARG;
    *out = nullptr;
    // Only a null text or a length of zero or below is refused here. MPAM reads the text by the
    // length the caller gives.
    if (!text || length <= 0 || !program || !*program) return MAUTH_INVALID_ARG;
    MPAM_HANDLE *mpam = nullptr;
    int rc = MPAM_InitByStr(&mpam, text, program, length);
    return Wrap(out, rc, mpam);
}

int MAUTH_NativeInit(MAUTH_HANDLE **out, const char *path) {
    if (!out) return MAUTH_INVALID_ARG;
    *out = nullptr;
    if (!path || !*path) return MAUTH_INVALID_ARG;
    MPAM_HANDLE *mpam = nullptr;
    int rc = MPAM_NativePAMInit(&mpam, path);
    return Wrap(out, rc, mpam);
}

// Close always passes status 0 to MPAM and then frees the wrapper, so the handle pointer must not
// be used again.
int MAUTH_Close(MAUTH_HANDLE *handle) {
    if (!Valid(handle)) return MAUTH_INVALID_ARG;
    MPAM_Close(handle->mpam, 0);
    free(handle);
    return MAUTH_OK;
}

// Chain runs pass no flags: the second argument is always 0.
int MAUTH_Authenticate(MAUTH_HANDLE *handle) {
    return Valid(handle) ? MPAM_Authenticate(handle->mpam, 0) : MAUTH_INVALID_ARG;
}

int MAUTH_AcctMgmt(MAUTH_HANDLE *handle) { return Valid(handle) ? MPAM_AcctMgmt(handle->mpam, 0) : MAUTH_INVALID_ARG; }

int MAUTH_CredSet(MAUTH_HANDLE *handle) { return Valid(handle) ? MPAM_SetCred(handle->mpam, 0) : MAUTH_INVALID_ARG; }

int MAUTH_Verify(MAUTH_HANDLE *handle) { return Valid(handle) ? MPAM_Verify(handle->mpam, 0) : MAUTH_INVALID_ARG; }

// On failure *level is set to 0 rather than left unchanged, and MAUTH_NO_SECLVL is returned.
int MAUTH_AuthSecLvl(MAUTH_HANDLE *handle, uint32_t *level) {
    if (!Valid(handle) || !level) return MAUTH_INVALID_ARG;
    if (MPAM_AuthSecLvl(handle->mpam, level) != 0) {
        *level = 0;
        return MAUTH_NO_SECLVL;
    }
    return MAUTH_OK;
}

int MAUTH_AcctSecLvl(MAUTH_HANDLE *handle, uint32_t *level) {
    if (!Valid(handle) || !level) return MAUTH_INVALID_ARG;
    if (MPAM_AcctSecLvl(handle->mpam, level) != 0) {
        *level = 0;
        return MAUTH_NO_SECLVL;
    }
    return MAUTH_OK;
}

// The combined level is the bitwise OR of both levels: auth 0x1 and acct 0x4 give 0x5. If the auth
// query fails, the acct query is not made. Either failure yields 0 with MAUTH_NO_SECLVL.
int MAUTH_SecurityLevel(MAUTH_HANDLE *handle, uint32_t *level) {
    if (!Valid(handle) || !level) return MAUTH_INVALID_ARG;
    uint32_t auth = 0, acct = 0;
    if (MPAM_AuthSecLvl(handle->mpam, &auth) != 0 || MPAM_AcctSecLvl(handle->mpam, &acct) != 0) {
        *level = 0;
        return MAUTH_NO_SECLVL;
    }
    *level = auth | acct;
    return MAUTH_OK;
}

// Each reader maps any non-zero MPAM result to its own MAUTH error code, so the MPAM code itself
// is not passed on.
int MAUTH_UserIDGet(MAUTH_HANDLE *handle, const char **user) {
    if (!Valid(handle) || !user) return MAUTH_INVALID_ARG;
    return MPAM_GetUserID(handle->mpam, user) == 0 ? MAUTH_OK : MAUTH_GET_USERID_ERR;
}

int MAUTH_UserIDSet(MAUTH_HANDLE *handle, const char *user) {
    if (!Valid(handle) || !user) return MAUTH_INVALID_ARG;
    return MPAM_SetUserID(handle->mpam, user) == 0 ? MAUTH_OK : MAUTH_SET_USERID_ERR;
}

int MAUTH_PasswdGet(MAUTH_HANDLE *handle, const char **password) {
    if (!Valid(handle) || !password) return MAUTH_INVALID_ARG;
    return MPAM_GetPasswd(handle->mpam, password) == 0 ? MAUTH_OK : MAUTH_GET_PASSWD_ERR;
}

int MAUTH_PasswdSet(MAUTH_HANDLE *handle, const char *password) {
    if (!Valid(handle) || !password) return MAUTH_INVALID_ARG;
    return MPAM_SetPasswd(handle->mpam, password) == 0 ? MAUTH_OK : MAUTH_SET_PASSWD_ERR;
}

// A null ident is passed through unchecked. MPAM_SetIdentInfo's result is not read, so a valid
// handle always gets MAUTH_OK.
int MAUTH_IdentInfoSet(MAUTH_HANDLE *handle, void *ident) {
    if (!Valid(handle)) return MAUTH_INVALID_ARG;
    MPAM_SetIdentInfo(handle->mpam, ident);
    return MAUTH_OK;
}

int MAUTH_IdentInfoGet(MAUTH_HANDLE *handle, void **ident) {
    if (!Valid(handle) || !ident) return MAUTH_INVALID_ARG;
    return MPAM_GetIdentInfo(handle->mpam, ident) == 0 ? MAUTH_OK : MAUTH_GET_IDENT_ERR;
}

int MAUTH_ResultFlagGet(MAUTH_HANDLE *handle, int index, uint32_t *value) {
    if (!Valid(handle) || !value) return MAUTH_INVALID_ARG;
    return MPAM_GetResultFlag(handle->mpam, index, value) == 0 ? MAUTH_OK : MAUTH_GET_FLAG_ERR;
}

int MAUTH_ReturnValueGet(MAUTH_HANDLE *handle, int *value) {
    if (!Valid(handle) || !value) return MAUTH_INVALID_ARG;
    return MPAM_GetReturnValue(handle->mpam, value) == 0 ? MAUTH_OK : MAUTH_GET_RETVAL_ERR;
}

int MAUTH_ResultInfoGet(MAUTH_HANDLE *handle, MPAM_RESULT *result) {
    if (!Valid(handle) || !result) return MAUTH_INVALID_ARG;
    return MPAM_GetResultInfo(handle->mpam, result) == 0 ? MAUTH_OK : MAUTH_GET_RESULT_ERR;
}

// The log file name is passed on even when null. The log type must point to an int. Any other kind
// is ignored and still returns MAUTH_OK.
int MAUTH_EnvSet(int kind, const void *value) {
    if (kind == MAUTH_ENV_LOGFILE) {
        MPAM_SetLogFileName(static_cast<const char *>(value));
    } else if (kind == MAUTH_ENV_LOGTYPE) {
        if (!value) return MAUTH_INVALID_ARG;
        MPAM_SetLogType(*static_cast<const int *>(value));
    }
    return MAUTH_OK;
}

// The message is logged under the application log type, and MPAM_VALog's result is returned
// unchanged.
int MAUTH_Log(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int rc = MPAM_VALog(MPAM_LT_APP, fmt, ap);
    va_end(ap);
    return rc;
}

}  // extern "C"
