// The user-ID check, the one split of an ID into name and domain, and the
// paths of a user's and a domain's files (see storage_layout.h).
//
// User IDs and domains arrive from requests and cookies: every path built
// from one passes these checks first, so a name never escapes its
// directory, and an ID too long for the fields that store it is refused
// whole instead of being cut into someone else's.
#include "foundation/storage_layout.h"

#include "foundation/host/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "tarnwick_foundation.h"

namespace {

struct RawID {
    std::string_view name;
    std::string_view domain;
};

// Splits at the last "@"; without one, the domain is MYDOMAIN.
RawID Split(const char *uid) {
    std::string_view id(uid);
    size_t at = id.rfind('@');
    if (at == std::string_view::npos) return {id, GINI ? std::string_view(GINI->MYDOMAIN) : std::string_view()};
    return {id.substr(0, at), tw::TextFrom(id, at + 1)};
}

bool NameOk(std::string_view name) {
    if (name.empty() || name.size() > tw::kUserNameMax || name[0] == '.') return false;
    for (unsigned char c : name)
        if (c == '/' || c < 0x20 || c == 0x7F) return false;
    return true;
}

bool DomainOk(std::string_view domain) {
    if (domain.empty() || domain.size() > tw::kDomainMax || domain[0] == '.') return false;
    if (domain.find("..") != std::string_view::npos) return false;
    for (char c : domain) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The whole ID is measured as name@domain, so "alice" and "alice@MYDOMAIN"
// are accepted or refused together.
bool IDOk(const RawID &id) {
    return NameOk(id.name) && DomainOk(id.domain) && id.name.size() + 1 + id.domain.size() <= tw::kUserIDMax;
}

bool Join(const char *dir, const char *file, char *out, size_t size) {
    int n = snprintf(out, size, "%s/%s", dir, file);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        if (size) out[0] = '\0';
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

}  // namespace

namespace tw {

bool UserNameOk(std::string_view name) { return NameOk(name); }

bool SplitUserID(const char *uid, UserIDParts *out) {
    if (!uid || !out) return false;
    RawID id = Split(uid);
    if (!IDOk(id)) return false;
    // IDOk bounds both parts by the sizes of the fields.
    tw::LowerAsciiCopy(out->name, id.name);
    tw::LowerAsciiCopy(out->domain, id.domain);
    return true;
}

bool UserFilePath(const char *uid, const char *file, char *out, size_t size) {
    const char *home = TW_UserIDCheck(uid) == 0 ? user_home(uid) : "";
    if (!*home) {
        errno = ENOENT;
        return false;
    }
    return Join(home, file, out, size);
}

bool DomainFilePath(const char *domain, const char *file, char *out, size_t size) {
    char dir[TW_PATH_MAX];
    if (GetDomainDir(domain, dir) != 0 || !dir[0]) {
        errno = ENOENT;
        return false;
    }
    return Join(dir, file, out, size);
}

}  // namespace tw

extern "C" {

int TW_UserIDCheck(const char *uid) { return uid && IDOk(Split(uid)) ? 0 : -1; }

int TW_DomainCheck(const char *domain) { return domain && DomainOk(domain) ? 0 : -1; }

}  // extern "C"
