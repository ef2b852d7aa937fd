// Built-in module pam_session: the web session of a page request, by URL
// key or by cookie header. The option NO_TOUCH checks without refreshing
// the session's time (for pages a browser polls on its own).
#include "mpam/modules/ident_records.h"
#include "tarnwick_mpam.h"
#include "tarnwick_web.h"

namespace {

// Return value of a failed check: 2 ended by another login, 1 expired, 3 no
// valid session, 4 as the check said, 5 anything else.
int RefusalValue(int check) {
    switch (check) {
    case 1:
        return 2;
    case 2:
        return 1;
    case 3:
        return 3;
    case 4:
        return 4;
    default:
        return 5;
    }
}

int SessionAuth(MPAM_HANDLE *handle, int, int argc, const char **argv) {
    tw::modules::Ident id;
    // Only a session record carries what this module reads.
    if (!tw::modules::ReadIdent(handle, &id) || id.kind != tw::modules::IdentKind::kSession) {
        MPAM_SetReturnValue(handle, 5);
        return PAM_AUTH_ERR;
    }
    if (!id.url_key && !id.env_cookie && !id.cgi_cookie) {
        MPAM_SetReturnValue(handle, 4);
        return PAM_AUTH_ERR;
    }
    int touch = tw::modules::FirstOptionIs(argc, argv, "NO_TOUCH") ? 0 : 1;
    bool used_cgi_cookie = false;
    int check;
    if (id.url_key) {
        check = ximkey_chk(id.url_key, touch);
        MPAM_Log("ximkey:%d", check);
    } else if (id.env_cookie) {
        check = cookie_chk(id.env_cookie, touch);
        MPAM_Log("cookie:%d", check);
        if (check != 0 && id.cgi_cookie) {
            check = cookie_chk(id.cgi_cookie, touch);
            MPAM_Log("HTTP_COOKIE:%d", check);
            used_cgi_cookie = true;
        }
    } else {
        check = cookie_chk(id.cgi_cookie, touch);
        MPAM_Log("HTTP_COOKIE:%d", check);
        used_cgi_cookie = true;
    }
    if (check != 0) {
        MPAM_SetReturnValue(handle, RefusalValue(check));
        return PAM_AUTH_ERR;
    }
    MPAM_SetReturnValue(handle, 0);
    if (used_cgi_cookie) {
        MPAM_SetResultFlag(handle, 1, 1);
        MPAM_SetPasswd(handle, id.cgi_cookie);
    }
    return PAM_SUCCESS;
}

int Succeed(MPAM_HANDLE *, int, int, const char **) { return PAM_SUCCESS; }

}  // namespace

extern "C" {
MPAM_PAM_MODULE _pam_session = {{SessionAuth, Succeed, nullptr, nullptr, nullptr, nullptr}, nullptr, "pam_session"};
}  // extern "C"
