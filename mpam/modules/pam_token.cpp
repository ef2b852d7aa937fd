// Built-in module pam_token: a login by one-time token.
#include "tarnwick_mpam.h"

namespace {
int Refuse(MPAM_HANDLE *, int, int, const char **) { return PAM_SERVICE_ERR; }
}  // namespace

extern "C" {
MPAM_PAM_MODULE _pam_token = {{Refuse, Refuse, nullptr, nullptr, nullptr, nullptr}, nullptr, "pam_token"};
}  // extern "C"
