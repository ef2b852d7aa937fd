// MD5Data: the MD5 message digest (RFC 1321) of a buffer as 32 lower-case
// hexadecimal digits. Used for password-history digests, not for secrecy.
#include <cstdint>
#include <cstring>

#include "tarnwick_foundation.h"

namespace {

// floor(|sin(i + 1)| * 2^32) for i = 0..63.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left-rotation amounts, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Shift amounts taken from kShift run from 4 to 23, so neither shift here reaches 32.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Running MD5 state: Block folds each 64-byte block into the four words, and MD5Data reads them
// out at the end.
struct Md5 {
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

    // p must point at 64 bytes; words are read little-endian, so bytes 01 02 03 04 load as
    // 0x04030201.
    void Block(const unsigned char *p) {
        uint32_t m[16];
        for (int i = 0; i < 16; ++i)
            m[i] = static_cast<uint32_t>(p[4 * i]) | static_cast<uint32_t>(p[4 * i + 1]) << 8 |
                   static_cast<uint32_t>(p[4 * i + 2]) << 16 | static_cast<uint32_t>(p[4 * i + 3]) << 24;
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        // Each of the 64 steps picks its round's mixing function f and a message word k: step 17,
        // in round 1, uses word (5 * 17 + 1) % 16 = 6. The working words then move down by one.
        for (int i = 0; i < 64; ++i) {
            int round = i / 16;
            uint32_t f;
            int k;
            switch (round) {
            case 0: f = (b & c) | (~b & d); k = i; break;
            case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) % 16; break;
            case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;
            default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
            }
            uint32_t next = b + Rotl(a + f + kSine[i] + m[k], kShift[round][i % 4]);
            a = d;
            d = c;
            c = b;
            b = next;
        }
        // Adding the working words back chains this block onto all earlier ones.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
};

}  // namespace

extern "C" char *MD5Data(const void *data, size_t len, char *out, int /*mode*/) {
    // A null data pointer is accepted only for empty input; out must have room for 33 bytes.
    if (!out || (!data && len)) return nullptr;
    auto in = static_cast<const unsigned char *>(data);
    Md5 md;
    size_t whole = len / 64 * 64;
    for (size_t i = 0; i < whole; i += 64) md.Block(in + i);

    // Padding: 0x80, zeros up to 56 mod 64, then the bit length (little-endian).
    unsigned char tail[128] = {};
    size_t rest = len - whole;
    if (rest) memcpy(tail, in + whole, rest);
    tail[rest] = 0x80;
    // The tail needs the 0x80 byte plus eight length bytes. For len 100, rest is 36 and one block
    // holds it all, with the length at bytes 56 to 63. For len 60, rest 60 leaves no room, so a
    // second block is hashed.
    size_t tail_len = rest < 56 ? 64 : 128;
    uint64_t bits = static_cast<uint64_t>(len) * 8;
    for (int i = 0; i < 8; ++i) tail[tail_len - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    md.Block(tail);
    if (tail_len == 128) md.Block(tail + 64);

    static constexpr char kHex[] = "0123456789abcdef";
    // Each state word is written low byte first, two hex digits per byte.
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b) {
            unsigned char byte = static_cast<unsigned char>(md.state[w] >> (8 * b));
            out[8 * w + 2 * b] = kHex[byte >> 4];
            out[8 * w + 2 * b + 1] = kHex[byte & 15];
        }
    out[32] = '\0';
    return out;
}
