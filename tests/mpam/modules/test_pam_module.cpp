// Test PAM-type module. Options: tag=<t> traces calls; auth=, cred=,
// acct=<code> give each entry point's result (0 by default); want=<user>
// fails with 9 unless the identity record's user is <user>; ret=<n> and
// flag=<i> fill the result record; passwd=<text> sets the chain's
// password. It also offers data-source entry points, for chain lines that
// name "SELF".
#include "test_module_common.h"

namespace {

int Run(MPAM_HANDLE *handle, int argc, const char **argv, const char *what, const char *code_key) {
    testmod::Trace(handle, argc, argv, what);
    if (const char *want = testmod::Option(argc, argv, "want")) {
        void *ident = nullptr;
        MPAM_GetIdentInfo(handle, &ident);
        auto *record = static_cast<testmod::Ident *>(ident);
        if (!record || !record->user || strcmp(record->user, want) != 0) return PAM_AUTH_ERR;
    }
    if (const char *ret = testmod::Option(argc, argv, "ret")) MPAM_SetReturnValue(handle, atoi(ret));
    if (const char *flag = testmod::Option(argc, argv, "flag")) MPAM_SetResultFlag(handle, atoi(flag), 1);
    if (const char *passwd = testmod::Option(argc, argv, "passwd")) MPAM_SetPasswd(handle, passwd);
    return testmod::IntOption(argc, argv, code_key, 0);
}

}  // namespace

extern "C" {

int pam_sm_authenticate(MPAM_HANDLE *handle, int, int argc, const char **argv) {
    return Run(handle, argc, argv, "auth", "auth");
}
int pam_sm_setcred(MPAM_HANDLE *handle, int, int argc, const char **argv) {
    return Run(handle, argc, argv, "cred", "cred");
}
int pam_sm_acct_mgmt(MPAM_HANDLE *handle, int, int argc, const char **argv) {
    return Run(handle, argc, argv, "acct", "acct");
}
int pdm_sm_create(MPAM_HANDLE *handle, void **ident, int flags, int argc, const char **argv) {
    return testmod::DsCreate(handle, ident, flags, argc, argv);
}
int pdm_sm_clear(MPAM_HANDLE *handle, void *ident, int flags, int argc, const char **argv) {
    return testmod::DsClear(handle, ident, flags, argc, argv);
}

}  // extern "C"
