// Built-in modules pam_passwd and pam_passwd_ml: the password of a login
// checked against the user's password file. pam_passwd_ml also starts the
// web session of the login itself (the gateway login has no later step
// that would) and marks the login on the password file in setcred.
#include "foundation/host/text.h"
#include "mpam/modules/ident_records.h"
#include "mpam/modules/request_user.h"
#include "tarnwick_foundation.h"
#include "tarnwick_mpam.h"
#include "tarnwick_web.h"

namespace {

using tw::modules::Ident;
using tw::modules::IdentKind;

// Return value of a failed passwd_chk: 2 no such account, 1 wrong password,
// 3 account unusable, 4 any other failure.
int RefusalValue(int check) {
    switch (check) {
    case -1:
        return 2;
    case -2:
        return 1;
    case -4:
        return 3;
    default:
        return 4;
    }
}

// The password check both modules share. On a match *user is the checked
// user ID and the result 0; otherwise the refusal is in the result record
// and the result is PAM_AUTH_ERR. *check receives passwd_chk's answer.
int CheckPassword(MPAM_HANDLE *handle, const char **user, int *check) {
    *check = 0;
    Ident id;
    if (!tw::modules::ReadIdent(handle, &id)) return PAM_AUTH_ERR;
    // A session record holds cookies, not a user ID.
    if (id.kind == IdentKind::kSession || !id.user) {
        MPAM_Log("invalid user id \"%s\"", "");
        MPAM_SetReturnValue(handle, 2);
        return PAM_AUTH_ERR;
    }
    *user = id.user;
    MPAM_SetUserID(handle, id.user);
    if (!id.password) {
        MPAM_SetReturnValue(handle, 5);
        return PAM_AUTH_ERR;
    }
    *check = passwd_chk(id.user, id.password);
    if (*check != 0) {
        MPAM_SetReturnValue(handle, RefusalValue(*check));
        return PAM_AUTH_ERR;
    }
    return PAM_SUCCESS;
}

void AskForSession(MPAM_HANDLE *handle, int argc, const char **argv) {
    if (tw::modules::FirstOptionIs(argc, argv, "SET_COOKIE")) MPAM_SetResultFlag(handle, 0, 1);
}

int PasswdAuth(MPAM_HANDLE *handle, int, int argc, const char **argv) {
    const char *user = nullptr;
    int check = 0;
    if (CheckPassword(handle, &user, &check) != PAM_SUCCESS) {
        if (check != 0) MPAM_Log("user %s auth faild(%d).", user, check);
        return PAM_AUTH_ERR;
    }
    MPAM_SetReturnValue(handle, 0);
    AskForSession(handle, argc, argv);
    MPAM_Log("user %s auth successful.", user);
    return PAM_SUCCESS;
}

int PasswdMlAuth(MPAM_HANDLE *handle, int, int argc, const char **argv) {
    const char *user = nullptr;
    int check = 0;
    if (CheckPassword(handle, &user, &check) != PAM_SUCCESS) return PAM_AUTH_ERR;
    char domain[128], primary_host[128];
    tw::modules::RequestDomain(domain, primary_host);
    if (!ML_SessInfoWrite(user, GINI ? GINI->MYHOSTNAME : "", primary_host)) {
        MPAM_LogIt(MPAM_LT_SYS_ERR, "pam_passwd_ml: no web session for user %s", user);
        MPAM_SetReturnValue(handle, 4);
        return PAM_AUTH_ERR;
    }
    MPAM_SetReturnValue(handle, 0);
    AskForSession(handle, argc, argv);
    return PAM_SUCCESS;
}

int PasswdMlCred(MPAM_HANDLE *handle, int, int, const char **) {
    const char *user = nullptr;
    if (MPAM_GetUserID(handle, &user) == 0 && user && *user) passwd_touch(user);
    return PAM_SUCCESS;
}

int Succeed(MPAM_HANDLE *, int, int, const char **) { return PAM_SUCCESS; }

}  // namespace

extern "C" {
MPAM_PAM_MODULE _pam_passwd = {{PasswdAuth, Succeed, nullptr, nullptr, nullptr, nullptr}, nullptr, "pam_passwd"};
MPAM_PAM_MODULE _pam_passwd_ml = {
    {PasswdMlAuth, PasswdMlCred, nullptr, nullptr, nullptr, nullptr}, nullptr, "pam_passwd_ml"};
}  // extern "C"
