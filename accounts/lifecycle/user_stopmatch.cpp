// The deny list of a domain ("denyacc.list"): names that cannot register.
// Names are compared without regard to case, because homes are made from
// the lower-cased name: "Admin" would otherwise register the reserved
// "admin". A name ends at a blank, a tab, a "#" or a line end (LF or CR).
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "foundation/host/file_read.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"
#include "tarnwick_mailstore.h"

namespace {

bool EndsName(char c) { return c == '\n' || c == '\r' || c == '\t' || c == ' ' || c == '#'; }

bool Listed(const char *p, const char *end, const char *name, size_t n) {
    while (p < end) {
        char c = *p;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++p;
            continue;
        }
        if (c != '#' && static_cast<size_t>(end - p) >= n && strncasecmp(p, name, n) == 0 &&
            (p + n == end || EndsName(p[n])))
            return true;
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        p = nl ? nl + 1 : end;
    }
    return false;
}

}  // namespace

extern "C" int user_stopmatch(const char *uid) {
    if (!uid || !*uid) return 0;
    char name[256], domain[256];
    if (GetIDDomain(uid, name, domain) != 0) {
        if (strlen(uid) >= sizeof name || !GINI) return 0;
        strcpy(name, uid);
        strcpy(domain, GINI->MYDOMAIN);
    }
    size_t n = strlen(name);
    char path[TW_PATH_MAX];
    if (n == 0 || !tw::DomainFilePath(domain, tw::layout::kDenyAccList, path, sizeof path)) return 0;
    char *text = nullptr;
    int len = 0;
    if (tw::ReadFileCapped(path, tw::layout::kConfigCap, &text, &len) != 0) return 0;
    bool hit = Listed(text, text + len, name, n);
    free(text);
    return hit ? 1 : 0;
}
