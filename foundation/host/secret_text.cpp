// Masking of secrets for log lines and their comparison in constant time.
#include "foundation/host/secret_text.h"

#include <cstring>

namespace tw {

void MaskSecret(const char *secret, char *out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    if (!secret) return;
    size_t n = strlen(secret);
    size_t o = 0;
    for (size_t i = 0; i < n && o + 1 < size; ++i)
        out[o++] = (i + 2 >= n && n > 4) ? secret[i] : '*';
    out[o] = '\0';
}

bool ConstantTimeEqual(const char *a, const char *b) {
    size_t la = strlen(a), lb = strlen(b);
    size_t n = la > lb ? la : lb;
    unsigned diff = la != lb;
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = i < la ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char cb = i < lb ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(ca ^ cb);
    }
    return diff == 0;
}

}  // namespace tw
