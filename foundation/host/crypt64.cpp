// to64: the six-bit alphabet of crypt salts, least significant bits first.
#include "tarnwick_foundation.h"

extern "C" void to64(char *out, unsigned long value, int n) {
    static constexpr char kItoa64[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    if (!out) return;
    while (n-- > 0) {
        *out++ = kItoa64[value & 0x3f];
        value >>= 6;
    }
}
