// Constant-time comparison of secrets: every byte is looked at, whatever
// the first difference, and the result is only formed at the end.
#include "foundation/host/secret_compare.h"

#include <cstdint>

namespace tw {

bool SecretEqual(const void *a, const void *b, size_t n) {
    const volatile uint8_t *pa = static_cast<const volatile uint8_t *>(a);
    const volatile uint8_t *pb = static_cast<const volatile uint8_t *>(b);
    uint8_t diff = 0;
    for (size_t i = 0; i < n; ++i) diff = static_cast<uint8_t>(diff | (pa[i] ^ pb[i]));
    return diff == 0;
}

bool SecretEqual(std::string_view a, std::string_view b) {
    // Unequal lengths are unequal texts; the length of a key or cookie is
    // no secret (its form is public).
    if (a.size() != b.size()) return false;
    return SecretEqual(a.data(), b.data(), a.size());
}

}  // namespace tw
