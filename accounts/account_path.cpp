// User ID to file paths for the accounts subsystem (see account_path.h).
#include "accounts/account_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tarnwick_foundation.h"

namespace tw::accounts {

bool SplitUserID(const char *uid, IDParts *out) {
    if (!uid || TW_UserIDCheck(uid) != 0) return false;
    const char *at = strrchr(uid, '@');
    // Without an "@" the whole ID is the name and the domain is MYDOMAIN, or empty when GINI is
    // null.
    const char *domain = at ? at + 1 : (GINI ? GINI->MYDOMAIN : "");
    size_t name_len = at ? static_cast<size_t>(at - uid) : strlen(uid);
    // A name or domain too long for its 256-byte field with its terminator is refused rather than
    // cut, and nothing has been written to out yet.
    if (name_len >= sizeof out->name || strlen(domain) >= sizeof out->domain) return false;
    memcpy(out->name, uid, name_len);
    out->name[name_len] = '\0';
    snprintf(out->domain, sizeof out->domain, "%s", domain);
    MSTR_ToLower(out->name, nullptr);
    MSTR_ToLower(out->domain, nullptr);
    return true;
}

bool UserFilePath(const char *uid, const char *file, char *out, size_t size) {
    if (!uid || TW_UserIDCheck(uid) != 0) {
        errno = ENOENT;
        return false;
    }
    const char *home = user_home(uid);
    if (!home || !*home) {
        errno = ENOENT;
        return false;
    }
    int n = snprintf(out, size, "%s/%s", home, file);
    // snprintf returns the full length, so n >= size means the path was cut: a 16-byte buffer with
    // home "/h/abcdefghij" and file "x.db" needs 18 and fails.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

bool UserDbPath(const char *uid, char *out, size_t size) {
    IDParts parts;
    if (!SplitUserID(uid, &parts)) return false;
    char dir[TW_PATH_MAX];
    // These failures leave errno as the calls left it, unlike UserFilePath.
    if (GetDomainDir(parts.domain, dir) != 0 || !dir[0]) return false;
    int n = snprintf(out, size, "%s/USER.DB", dir);
    return n > 0 && static_cast<size_t>(n) < size;
}

}  // namespace tw::accounts
