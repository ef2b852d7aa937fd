// GetPublicPath: shared data of a domain (below its domain directory) or of
// the whole installation (below <root>/public), optionally making the
// directories that lead to it. A relative path with a ".." component is
// refused, so the result never leaves its base.
#include <cstdio>
#include <cstring>
#include <string_view>
#include <sys/stat.h>

#include "foundation/host/text.h"
#include "foundation/layout.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"

extern "C" int GetPublicPath(const char *domain, const char *rel, char *out, int create) {
    if (!out) return -1;
    out[0] = '\0';
    char copy[512];
    snprintf(copy, sizeof copy, "%s", rel ? rel : "");  // at most 511 bytes
    const char *r = copy[0] == '/' ? copy + 1 : copy;
    if (tw::HasDotDotComponent(r)) return -1;

    bool with_domain = domain && *domain;
    char base[TW_PATH_MAX];
    if (with_domain) {
        if (GetDomainDir(domain, base) != 0) return -1;
    } else if (TW_Path(base, sizeof base, tw::layout::kPublicDir) < 0) {
        return -1;
    }
    int n = snprintf(out, TW_PATH_MAX, "%s/%s", base, r);
    if (n < 0 || n >= TW_PATH_MAX) {
        out[0] = '\0';
        return -1;
    }
    if (create != 1) return n;

    if (with_domain && !tw::IsDirectory(base)) {
        LOG_FileLine(TW_ErrorLog(), "GetPublicPath -- Domain Path Not Found (%s)", domain);
        return n;
    }
    if (!with_domain && !tw::IsDirectory(base)) {
        mode_t old = umask(0);
        mkdir(base, 0770);
        umask(old);
    }
    // The directories leading to the last component.
    const char *last = strrchr(r, '/');
    if (last) {
        std::string_view dirs(r, static_cast<size_t>(last - r));
        char rel_dirs[512];
        memcpy(rel_dirs, dirs.data(), dirs.size());
        rel_dirs[dirs.size()] = '\0';
        tw::MakeDirPath(base, rel_dirs, 0770);
    }
    return n;
}
