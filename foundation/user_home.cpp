// User IDs and domains as directories: the path-safety checks, the bucket
// hash, the domain directory (<root>/usr/<bucket>/<domain>) and the user
// home (<domain dir>/<h>/<hh>/<name>), and creating both.
//
// User IDs and domains arrive from requests and cookies, so every function
// here that turns one into a path first applies the checks of
// storage_layout.cpp (tw::SplitUserID, TW_DomainCheck) and yields an empty
// path (or -1) when they refuse.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <sys/stat.h>

#include "foundation/host/text.h"
#include "foundation/layout.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"

namespace {

constexpr size_t kMaxPart = 255;

// Domain directory of a checked, lower-cased domain; false when it does
// not fit (out is then empty).
bool DomainDirOf(const char *domain, char *out) {
    char usr[TW_PATH_MAX];
    int n = -1;
    if (TW_Path(usr, sizeof usr, tw::layout::kUsrDir) >= 0)
        n = snprintf(out, TW_PATH_MAX, "%s/%X/%s", usr, static_cast<unsigned>(TW_BucketHash(domain) & 15), domain);
    if (n < 0 || n >= TW_PATH_MAX) {
        out[0] = '\0';
        return false;
    }
    return true;
}

// "%X/%02X" user bucket plus name: the home below the domain directory.
int UserRel(const char *name, char *out, size_t size) {
    unsigned h = static_cast<unsigned>(TW_BucketHash(name));
    return snprintf(out, size, "%X/%02X/%s", (h & 0xF00) >> 8, h & 0xFF, name);
}

// The home of uid into out (TW_PATH_MAX bytes); false (out empty) when
// refused or too long.
bool HomeOf(const char *uid, char *out) {
    tw::UserIDParts id;
    out[0] = '\0';
    if (!tw::SplitUserID(uid, &id) || !DomainDirOf(id.domain, out)) return false;
    size_t used = strlen(out);
    char rel[TW_PATH_MAX];
    int n = UserRel(id.name, rel, sizeof rel);
    int m = snprintf(out + used, TW_PATH_MAX - used, "/%s", rel);
    if (n < 0 || static_cast<size_t>(n) >= sizeof rel || m < 0 || static_cast<size_t>(m) >= TW_PATH_MAX - used) {
        out[0] = '\0';
        return false;
    }
    return true;
}

// Restores the process umask when the scope ends.
class UmaskZero {
public:
    UmaskZero() : old_(umask(0)) {}
    ~UmaskZero() { umask(old_); }
    UmaskZero(const UmaskZero &) = delete;
    UmaskZero &operator=(const UmaskZero &) = delete;

private:
    mode_t old_;
};

}  // namespace

namespace tw {

bool IsDirectory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirPath(const char *base, const char *rel, mode_t mode) {
    if (!IsDirectory(base)) return false;
    char path[1024];
    int n = snprintf(path, sizeof path, "%s%s%s", base, base[strlen(base) - 1] == '/' ? "" : "/", rel);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return false;
    UmaskZero guard;
    size_t start = strlen(base);
    for (size_t i = start + 1; i <= static_cast<size_t>(n); ++i) {
        if (path[i] != '/' && path[i] != '\0') continue;
        if (path[i - 1] == '/') continue;  // empty component
        char saved = path[i];
        path[i] = '\0';
        if (mkdir(path, mode) != 0 && !(errno == EEXIST && IsDirectory(path))) return false;
        path[i] = saved;
    }
    return true;
}

}  // namespace tw

extern "C" {

int TW_BucketHash(const char *s) {
    // A signed 32-bit value that wraps on doubling. The two seed bytes count
    // as signed, so a byte above 0x7F starts h negative; the reduction
    // ("subtract 4095 while above 4094", a remainder) only touches positive
    // values, so such a name keeps a negative hash until a doubling wraps it.
    // The wrap is done in unsigned arithmetic and converted back (modular in
    // C++20), so no step overflows a signed type.
    if (!s || !*s) return 0;
    size_t n = strlen(s);
    uint32_t h = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(s[n / 2])) + 19);
    h ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(s[n - 1])) * 2);
    for (size_t i = 1; i <= n; ++i) {  // s[n] is the terminating zero
        h = (h << 1) ^ static_cast<unsigned char>(s[i]);
        int32_t signed_h = static_cast<int32_t>(h);
        if (signed_h > 4094) h = static_cast<uint32_t>(signed_h % 4095);
    }
    return static_cast<int32_t>(h);
}

char *user_home(const char *uid) {
    static char home[TW_PATH_MAX];
    HomeOf(uid, home);
    return home;
}

int GetDomainDir(const char *domain, char *out) {
    if (!out) return -1;
    out[0] = '\0';
    if (TW_DomainCheck(domain) != 0) return -1;
    char lower[kMaxPart + 1];
    tw::LowerAsciiCopy(lower, domain);
    return DomainDirOf(lower, out) ? 0 : -1;
}

int GetIDDomain(const char *uid, char *user_out, char *domain_out) {
    if (!uid || !user_out || !domain_out) return -1;
    std::string_view id(uid);
    size_t at = id.rfind('@');
    if (at == std::string_view::npos || at > kMaxPart || id.size() - at - 1 > kMaxPart) return -1;
    memcpy(user_out, uid, at);
    user_out[at] = '\0';
    memcpy(domain_out, uid + at + 1, id.size() - at);  // with its zero byte
    return 0;
}

int MakeDomainDir(const char *domain, char *out) {
    if (TW_DomainCheck(domain) != 0) return -1;
    char lower[kMaxPart + 1];
    tw::LowerAsciiCopy(lower, domain);
    char usr[TW_PATH_MAX], rel[TW_PATH_MAX];
    if (TW_Path(usr, sizeof usr, tw::layout::kUsrDir) < 0) return -1;
    int n = snprintf(rel, sizeof rel, "%X/%s/%s", static_cast<unsigned>(TW_BucketHash(lower) & 15), lower,
                     tw::layout::kGroupDir);
    if (n < 0 || static_cast<size_t>(n) >= sizeof rel) return -1;
    if (!tw::MakeDirPath(usr, rel, 0700)) return -1;
    if (out) {
        if (static_cast<size_t>(snprintf(out, TW_PATH_MAX, "%s/%s", usr, rel)) >= TW_PATH_MAX) out[0] = '\0';
    }
    return 0;
}

int MakeUserHome(const char *uid, char *out) {
    tw::UserIDParts id;
    if (!tw::SplitUserID(uid, &id)) return -1;
    char base[TW_PATH_MAX], rel[TW_PATH_MAX], home[TW_PATH_MAX];
    if (!DomainDirOf(id.domain, base) || !HomeOf(uid, home)) return -1;
    int n = UserRel(id.name, rel, sizeof rel);
    if (n < 0 || static_cast<size_t>(n) >= sizeof rel) return -1;
    if (!tw::MakeDirPath(base, rel, 0700)) return -1;
    if (out) memcpy(out, home, strlen(home) + 1);
    return 0;
}

}  // extern "C"
