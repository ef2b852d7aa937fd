// Built-in data source pdm_token: the user ID ("USERID", completed with the
// request host's domain), the password ("PASSWD") and the one-time token
// ("TOKEN") of a token login.
#include "mpam/modules/ident_records.h"
#include "mpam/modules/request_user.h"
#include "tarnwick_cgi.h"
#include "tarnwick_mpam.h"

namespace {

char g_token_user[tw::modules::kCompletedIDSize];

int Create(MPAM_HANDLE *handle, void **ident, int, int, const char **) {
    const char *user = tw::modules::CompleteUserID(MCGI_VarStrGet("USERID", 0), g_token_user);
    return tw::modules::CreateIdent(handle, ident, tw::modules::IdentKind::kToken, user, MCGI_VarStrGet("PASSWD", 0),
                                    MCGI_VarStrGet("TOKEN", 0));
}

int Clear(MPAM_HANDLE *handle, void *ident, int, int, const char **) { return tw::modules::ClearIdent(handle, ident); }

}  // namespace

extern "C" {
MPAM_DS_MODULE _pdm_token = {Create, Clear, nullptr, "pdm_token"};
}  // extern "C"
