// Registered built-in modules and data sources whose checks are not part
// of this library build yet. They keep their names in the registries so
// that the built-in configuration texts load, and they fail every call:
// a chain that reaches one of them never succeeds through it.
#include "tarnwick_mpam.h"

namespace {

int Refuse(MPAM_HANDLE *, int, int, const char **) { return PAM_SERVICE_ERR; }
int RefuseCreate(MPAM_HANDLE *, void **, int, int, const char **) { return PAM_SERVICE_ERR; }
int ClearNothing(MPAM_HANDLE *, void *, int, int, const char **) { return PAM_SUCCESS; }

}  // namespace

extern "C" {

// Entry points as the finished modules will offer them.
MPAM_PAM_MODULE _pam_session = {{Refuse, Refuse, nullptr, nullptr, nullptr, nullptr}, nullptr, "pam_session"};
MPAM_PAM_MODULE _pam_passwd = {{Refuse, Refuse, nullptr, nullptr, nullptr, nullptr}, nullptr, "pam_passwd"};
MPAM_PAM_MODULE _pam_attack = {{nullptr, nullptr, Refuse, nullptr, nullptr, nullptr}, nullptr, "pam_attack"};
MPAM_PAM_MODULE _pam_token = {{Refuse, Refuse, nullptr, nullptr, nullptr, nullptr}, nullptr, "pam_token"};
MPAM_PAM_MODULE _pam_passwd_ml = {{Refuse, Refuse, nullptr, nullptr, nullptr, nullptr}, nullptr, "pam_passwd_ml"};

MPAM_DS_MODULE _pdm_session = {RefuseCreate, ClearNothing, nullptr, "pdm_session"};
MPAM_DS_MODULE _pdm_passwd = {RefuseCreate, ClearNothing, nullptr, "pdm_passwd"};
MPAM_DS_MODULE _pdm_token = {RefuseCreate, ClearNothing, nullptr, "pdm_token"};
MPAM_DS_MODULE _pdm_passwd_ml = {RefuseCreate, ClearNothing, nullptr, "pdm_passwd_ml"};

}  // extern "C"
