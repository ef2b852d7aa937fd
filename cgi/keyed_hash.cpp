// SipHash-1-3 (one compression and three finalisation rounds) with a
// per-process key from TW_Random. When the kernel gives no random bytes
// the key stays zero: the hash still works, only without the protection.
#include "cgi/keyed_hash.h"

#include "foundation/host/le_bytes.h"
#include "tarnwick_foundation.h"

namespace tw {
namespace {

// Hashes a text under a per-process key. ProcessKey fills a function-local static once; when
// TW_Random succeeds, the key comes from 16 bytes read as two little-endian 64-bit words. Every
// KeyedHash call seeds State from that key. It then absorbs each full 8-byte word with one Round,
// then a final word of tail bytes and length, and runs three Rounds after marking v2.
struct Key {
    uint64_t k0 = 0, k1 = 0;
};

const Key &ProcessKey() {
    static const Key key = [] {
        uint8_t bytes[16] = {};
        Key k;
        if (TW_Random(bytes, sizeof bytes) == 0) {
            k.k0 = LoadLE32(bytes) | uint64_t{LoadLE32(bytes + 4)} << 32;
            k.k1 = LoadLE32(bytes + 8) | uint64_t{LoadLE32(bytes + 12)} << 32;
        }
        return k;
    }();
    return key;
}

inline uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
    uint64_t v0, v1, v2, v3;

    void Round() {
        v0 += v1;
        v1 = Rotl(v1, 13);
        v1 ^= v0;
        v0 = Rotl(v0, 32);
        v2 += v3;
        v3 = Rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = Rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = Rotl(v1, 17);
        v1 ^= v2;
        v2 = Rotl(v2, 32);
    }
    void Absorb(uint64_t m) {
        v3 ^= m;
        Round();
        v0 ^= m;
    }
};

}  // namespace

uint64_t KeyedHash(std::string_view text) {
    const Key &key = ProcessKey();
    State s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
            key.k1 ^ 0x7465646279746573ULL};
    const auto *p = reinterpret_cast<const uint8_t *>(text.data());
    size_t n = text.size();
    for (; n >= 8; p += 8, n -= 8) s.Absorb(LoadLE32(p) | uint64_t{LoadLE32(p + 4)} << 32);
    // The length's low byte goes on top and the 0–7 leftover bytes below: a 10-byte text gives
    // last = 10<<56 | p[1]<<8 | p[0].
    uint64_t last = uint64_t{text.size() & 0xff} << 56;
    for (size_t i = 0; i < n; ++i) last |= uint64_t{p[i]} << (8 * i);
    s.Absorb(last);
    s.v2 ^= 0xff;
    s.Round();
    s.Round();
    s.Round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace tw
