// Masking of secrets for log lines and their comparison in constant time.
#include "foundation/host/secret_text.h"

#include <cstdint>
#include <cstring>

namespace tw {

// Only texts longer than four characters keep their last two: "abcdef" gives "****ef", "abcd"
// gives "****". A small out cuts the mask short, possibly before the kept characters.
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

// The volatile reads and the OR into diff keep every byte compared, with no exit at the first
// difference.
bool SecretEqual(const void *a, const void *b, size_t n) {
    const volatile uint8_t *pa = static_cast<const volatile uint8_t *>(a);
    const volatile uint8_t *pb = static_cast<const volatile uint8_t *>(b);
    uint8_t diff = 0;
    for (size_t i = 0; i < n; ++i) diff = static_cast<uint8_t>(diff | (pa[i] ^ pb[i]));
    return diff == 0;
}

bool SecretEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return SecretEqual(a.data(), b.data(), a.size());
}

}  // namespace tw
