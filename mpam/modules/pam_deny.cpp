// Built-in module pam_deny: authentication and account checks fail with
// "authentication error", setting credentials with "permission denied".
#include "tarnwick_mpam.h"

namespace {
int DenyAuth(MPAM_HANDLE *, int, int, const char **) { return PAM_AUTH_ERR; }
int DenyCred(MPAM_HANDLE *, int, int, const char **) { return PAM_PERM_DENIED; }
}  // namespace

extern "C" {
MPAM_PAM_MODULE _pam_deny = {{DenyAuth, DenyCred, DenyAuth, nullptr, nullptr, nullptr}, nullptr, "pam_deny"};
}  // extern "C"
