// MEML_IDGet / MEML_DomainGet: the user part and the domain part of an
// e-mail address, split at its last "@".
#include <cstring>

#include "tarnwick_foundation.h"

namespace {

// Copies [from, from + len) into buf when it fits; the length, else -1 with
// buf emptied (a cut user or domain would name somebody else).
int CopyPart(const char *from, size_t len, char *buf, int size) {
    if (!buf || size <= 0) return -1;
    if (len >= static_cast<size_t>(size)) {
        buf[0] = '\0';
        return -1;
    }
    memcpy(buf, from, len);
    buf[len] = '\0';
    return static_cast<int>(len);
}

}  // namespace

// The text before the last "@"; the whole address when it has none.
extern "C" int MEML_IDGet(const char *address, char *buf, int size, int /*flags*/) {
    if (!address) {
        CopyPart("", 0, buf, size);
        return -1;
    }
    const char *at = strrchr(address, '@');
    return CopyPart(address, at ? static_cast<size_t>(at - address) : strlen(address), buf, size);
}

// The text after the last "@"; empty when the address has none.
extern "C" int MEML_DomainGet(const char *address, char *buf, int size, int /*flags*/) {
    if (!address) {
        CopyPart("", 0, buf, size);
        return -1;
    }
    const char *at = strrchr(address, '@');
    if (!at) return CopyPart("", 0, buf, size);
    return CopyPart(at + 1, strlen(at + 1), buf, size);
}
