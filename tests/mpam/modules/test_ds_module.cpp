// Test data-source module: create makes an identity record {user, null}
// from the option user=<name>, clear releases it; both trace with tag=.
// It has no PAM or ZEL entry points.
#include "test_module_common.h"

extern "C" {

int pdm_sm_create(MPAM_HANDLE *handle, void **ident, int flags, int argc, const char **argv) {
    return testmod::DsCreate(handle, ident, flags, argc, argv);
}
int pdm_sm_clear(MPAM_HANDLE *handle, void *ident, int flags, int argc, const char **argv) {
    return testmod::DsClear(handle, ident, flags, argc, argv);
}

}  // extern "C"
