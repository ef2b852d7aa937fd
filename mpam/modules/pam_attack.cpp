// Built-in module pam_attack (account check): refuses a user while the
// client is locked out after too many failed logins.
#include "mpam/modules/ident_records.h"
#include "tarnwick_mpam.h"
#include "tarnwick_web.h"

namespace {

int AttackAcct(MPAM_HANDLE *handle, int, int, const char **) {
    tw::modules::Ident id;
    if (!tw::modules::ReadIdent(handle, &id)) return PAM_AUTH_ERR;
    if (id.kind == tw::modules::IdentKind::kSession || !id.user) {
        MPAM_SetReturnValue(handle, 1);
        return PAM_AUTH_ERR;
    }
    MPAM_SetUserID(handle, id.user);
    if (attack_chk(id.user) != 1) {
        MPAM_SetReturnValue(handle, 2);
        return PAM_AUTH_ERR;
    }
    MPAM_SetReturnValue(handle, 0);
    return PAM_SUCCESS;
}

}  // namespace

extern "C" {
MPAM_PAM_MODULE _pam_attack = {{nullptr, nullptr, AttackAcct, nullptr, nullptr, nullptr}, nullptr, "pam_attack"};
}  // extern "C"
