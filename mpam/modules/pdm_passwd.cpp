// Built-in data sources pdm_passwd and pdm_passwd_ml: the user ID and the
// password of a login request. The variable names are the chain line's
// second and third options when both are given, else "USERID" and
// "PASSWD"; the user ID is completed with the request host's domain. The
// two are the same but for their own buffer of the completed ID.
#include "mpam/modules/ident_records.h"
#include "mpam/modules/request_user.h"
#include "tarnwick_cgi.h"
#include "tarnwick_mpam.h"

namespace {

using tw::modules::IdentKind;

char g_passwd_user[tw::modules::kCompletedIDSize];
char g_passwd_ml_user[tw::modules::kCompletedIDSize];

int CreateFrom(MPAM_HANDLE *handle, void **ident, int argc, const char **argv,
               char (&user_buf)[tw::modules::kCompletedIDSize]) {
    const char *user_var = "USERID";
    const char *passwd_var = "PASSWD";
    if (argc >= 3 && argv && argv[1] && *argv[1] && argv[2] && *argv[2]) {
        user_var = argv[1];
        passwd_var = argv[2];
    }
    const char *user = tw::modules::CompleteUserID(MCGI_VarStrGet(user_var, 0), user_buf);
    return tw::modules::CreateIdent(handle, ident, IdentKind::kPassword, user, MCGI_VarStrGet(passwd_var, 0));
}

int CreatePasswd(MPAM_HANDLE *handle, void **ident, int, int argc, const char **argv) {
    return CreateFrom(handle, ident, argc, argv, g_passwd_user);
}

int CreatePasswdMl(MPAM_HANDLE *handle, void **ident, int, int argc, const char **argv) {
    return CreateFrom(handle, ident, argc, argv, g_passwd_ml_user);
}

int Clear(MPAM_HANDLE *handle, void *ident, int, int, const char **) { return tw::modules::ClearIdent(handle, ident); }

}  // namespace

extern "C" {
MPAM_DS_MODULE _pdm_passwd = {CreatePasswd, Clear, nullptr, "pdm_passwd"};
MPAM_DS_MODULE _pdm_passwd_ml = {CreatePasswdMl, Clear, nullptr, "pdm_passwd_ml"};
}  // extern "C"
