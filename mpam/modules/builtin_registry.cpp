// The built-in registry: the public lists of built-in modules and data
// sources (BUILT_IN_AUTH_MODULE, BUILT_IN_DATA_MODULE) and the hook through
// which the MPAM core finds them. A new built-in is added to these lists;
// the core does not change.
#include "mpam/builtin_registry.h"

extern "C" {

MPAM_PAM_MODULE *const BUILT_IN_AUTH_MODULE[] = {&_pam_session, &_pam_passwd, &_pam_attack,    &_pam_token,
                                                 &_pam_permit,  &_pam_deny,   &_pam_passwd_ml, nullptr};
MPAM_DS_MODULE *const BUILT_IN_DATA_MODULE[] = {&_pdm_session, &_pdm_passwd, &_pdm_token, &_pdm_passwd_ml, nullptr};

const mpam::BuiltInRegistry *MPAM_BuiltInRegistry() {
    static constexpr mpam::BuiltInRegistry kRegistry = {BUILT_IN_AUTH_MODULE, BUILT_IN_DATA_MODULE};
    return &kRegistry;
}

}  // extern "C"
