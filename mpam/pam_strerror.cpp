// pam_strerror: the text of a PAM code ("#<code>" for an unknown one).
#include <cstdio>

#include "tarnwick_mpam.h"

namespace {

// Indexed by code. The order must follow the PAM code values from 0 (success) up to
// PAM_DOMAIN_UNKNOWN.
const char *const kTexts[] = {"success",
                              "failed to load module",
                              "invalid symbol",
                              "error in service module",
                              "system error",
                              "memory buffer error",
                              "conversation failure",
                              "permission denied",
                              "maximum number of tries exceeded",
                              "authentication error",
                              "new authentication token required",
                              "insufficient credentials",
                              "authentication information is unavailable",
                              "unknown user",
                              "failed to retrieve user credentials",
                              "user credentials have expired",
                              "failed to set user credentials",
                              "user accound has expired",
                              "password has expired",
                              "session failure",
                              "authentication token failure",
                              "failed to recover old authentication token",
                              "authentication token lock busy",
                              "authentication token aging disabled",
                              "module data not found",
                              "ignore this module",
                              "general failure",
                              "try again",
                              "unknown module type",
                              "unknown authentication domain"};
// Fails the build if a text is added or removed without the code range changing to match.
static_assert(sizeof kTexts / sizeof kTexts[0] == PAM_DOMAIN_UNKNOWN + 1);

// One buffer shared by every call. Each unknown code overwrites the text returned for the previous
// one. Sixteen bytes hold "#" and any int: "#-2147483648" is twelve bytes plus the terminator.
char g_unknown[16];

}  // namespace

// The handle is ignored, so a null handle is accepted.
extern "C" const char *pam_strerror(MPAM_HANDLE * /*handle*/, int code) {
    if (code >= 0 && code <= PAM_DOMAIN_UNKNOWN) return kTexts[code];
    // For example, code -5 gives "#-5", and code 30 (one past PAM_DOMAIN_UNKNOWN) gives "#30".
    snprintf(g_unknown, sizeof g_unknown, "#%d", code);
    return g_unknown;
}
