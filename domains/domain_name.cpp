// Domain and host name check (see domain_name.h). The character and dot
// rules are those of the path-safety check TW_DomainCheck; this adds the
// field width and refuses a trailing dot, so every label is non-empty.
#include "domains/domain_name.h"

#include <cstring>

#include "foundation/host/text.h"
#include "tarnwick_foundation.h"

namespace tw::domains {

bool NormalizeName(const char *name, Name &out) {
    out[0] = '\0';
    if (!name || strnlen(name, DOMAIN_NAME_SIZE) >= DOMAIN_NAME_SIZE) return false;
    LowerAsciiCopy(out, name);
    size_t len = strlen(out);
    if (len == 0 || out[len - 1] == '.' || TW_DomainCheck(out) != 0) {
        out[0] = '\0';
        return false;
    }
    return true;
}

}  // namespace tw::domains

extern "C" int TW_DomainNameNormalize(const char *name, char *out) {
    if (!out) return -1;
    tw::domains::Name lower;
    bool ok = tw::domains::NormalizeName(name, lower);
    strcpy(out, lower);  // at most 63 bytes and its NUL
    return ok ? 0 : -1;
}
