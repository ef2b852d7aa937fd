// Built-in module pam_token: a login by one-time token, for clients that
// cannot keep a session cookie. The token must match the user's stored
// token and the one derived from the presented text and the password hash.
#include "mpam/modules/ident_records.h"
#include "tarnwick_accounts.h"
#include "tarnwick_mpam.h"
#include "tarnwick_web.h"

namespace {

// Return value of a failed token check: 2 no such user, 1 the token does
// not match, 4 any other failure.
int RefusalValue(int check) {
    switch (check) {
    case MTKN_ENOUSER:
        return 2;
    case MTKN_EMISMATCH:
        return 1;
    default:
        return 4;
    }
}

int TokenAuth(MPAM_HANDLE *handle, int, int argc, const char **argv) {
    tw::modules::Ident id;
    if (!tw::modules::ReadIdent(handle, &id)) return PAM_AUTH_ERR;
    // Only a token record has a token; the caller's record has two fields.
    if (id.kind != tw::modules::IdentKind::kToken) {
        MPAM_SetReturnValue(handle, 5);
        return PAM_AUTH_ERR;
    }
    if (!id.user) {
        MPAM_SetReturnValue(handle, 2);
        return PAM_AUTH_ERR;
    }
    MPAM_SetUserID(handle, id.user);
    if (!id.token || !id.password) {
        MPAM_SetReturnValue(handle, 5);
        return PAM_AUTH_ERR;
    }
    // A suspended account is as shut for a token as for a password.
    if (user_exist(id.user) == 2) {
        MPAM_SetReturnValue(handle, 3);
        return PAM_AUTH_ERR;
    }
    int check = MTKN_KeyChk(id.user, id.token, id.password);
    if (check != MTKN_OK) {
        MPAM_SetReturnValue(handle, RefusalValue(check));
        return PAM_AUTH_ERR;
    }
    MPAM_SetReturnValue(handle, 0);
    if (tw::modules::FirstOptionIs(argc, argv, "SET_COOKIE")) MPAM_SetResultFlag(handle, 0, 1);
    return PAM_SUCCESS;
}

int Succeed(MPAM_HANDLE *, int, int, const char **) { return PAM_SUCCESS; }

}  // namespace

extern "C" {
MPAM_PAM_MODULE _pam_token = {{TokenAuth, Succeed, nullptr, nullptr, nullptr, nullptr}, nullptr, "pam_token"};
}  // extern "C"
