// Built-in module pam_permit: every entry point succeeds.
#include "tarnwick_mpam.h"

namespace {
int Permit(MPAM_HANDLE *, int, int, const char **) { return PAM_SUCCESS; }
}  // namespace

extern "C" {
MPAM_PAM_MODULE _pam_permit = {{Permit, Permit, Permit, nullptr, nullptr, nullptr}, nullptr, "pam_permit"};
}  // extern "C"
