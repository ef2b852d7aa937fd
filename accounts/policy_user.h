// The user a password-policy call is about: the ID normalised with the
// default domain, and the domain whose policy applies (the part after "@",
// MYDOMAIN without one). Internal to the accounts layer.
#pragma once
#include <cstring>

#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"

namespace tw {

struct PolicyUser {
    char id[512] = "";      // empty without a user ID (or one that cannot be normalised)
    char domain[256] = "";  // never empty once the configuration is attached
};

inline PolicyUser ResolvePolicyUser(const char *uid) {
    PolicyUser u;
    const char *mydomain = GINI ? GINI->MYDOMAIN : "";
    if (uid && *uid && MUSER_IDNormalize(uid, mydomain, u.id, sizeof u.id) != 0) u.id[0] = '\0';
    const char *at = strrchr(u.id, '@');
    const char *domain = (at && at[1]) ? at + 1 : mydomain;
    size_t n = strnlen(domain, sizeof u.domain - 1);
    memcpy(u.domain, domain, n);
    u.domain[n] = '\0';
    return u;
}

}  // namespace tw
