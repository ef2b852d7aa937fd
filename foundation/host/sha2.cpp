// SHA-256 and SHA-512 (see sha2.h), straight from the FIPS 180-4 definition.
#include "foundation/host/sha2.h"

#include <cstring>
#include <strings.h>

namespace tw {

namespace {

// One constant per SHA-256 step; Block adds entry i in step i.
constexpr uint32_t kK256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The 80 SHA-512 step constants, used the same way by the 64-bit Block.
constexpr uint64_t kK512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};

// The rotation counts passed in are never 0 or the word width, so both shifts stay defined.
inline uint32_t Rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t Rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Big-endian load: SHA-2 reads message words most significant byte first.
inline uint32_t Load32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

inline uint64_t Load64(const uint8_t *p) {
    return static_cast<uint64_t>(Load32(p)) << 32 | Load32(p + 4);
}

// Writes v big-endian into eight bytes, for the message length field.
inline void Store64(uint8_t *p, uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

}  // namespace

// Initial hash words of SHA-256; like Block, the constructor is specialized per variant.
template <>
Sha256::Sha2() : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

template <>
void Sha256::Block(const uint8_t *p) {
    // The schedule widens the block's 16 message words to 64, each new word mixing four earlier
    // ones.
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = Load32(p + 4 * i);
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = Rotr32(w[i - 15], 7) ^ Rotr32(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = Rotr32(w[i - 2], 17) ^ Rotr32(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    // Each step folds one schedule word and one constant into the eight working words and moves
    // them down by one.
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (Rotr32(e, 6) ^ Rotr32(e, 11) ^ Rotr32(e, 25)) + ((e & f) ^ (~e & g)) + kK256[i] + w[i];
        uint32_t t2 = (Rotr32(a, 2) ^ Rotr32(a, 13) ^ Rotr32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding the working words back chains this block onto the previous state.
    h_[0] += a, h_[1] += b, h_[2] += c, h_[3] += d, h_[4] += e, h_[5] += f, h_[6] += g, h_[7] += h;
    // The schedule holds words derived from the message, so it is wiped before returning.
    explicit_bzero(w, sizeof w);
}

template <>
Sha512::Sha2()
    : h_{0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
         0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL} {}

// Same structure as the SHA-256 block, with 64-bit words, 80 steps and other rotation counts.
template <>
void Sha512::Block(const uint8_t *p) {
    uint64_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = Load64(p + 8 * i);
    for (int i = 16; i < 80; ++i) {
        uint64_t s0 = Rotr64(w[i - 15], 1) ^ Rotr64(w[i - 15], 8) ^ (w[i - 15] >> 7);
        uint64_t s1 = Rotr64(w[i - 2], 19) ^ Rotr64(w[i - 2], 61) ^ (w[i - 2] >> 6);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint64_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (int i = 0; i < 80; ++i) {
        uint64_t t1 = h + (Rotr64(e, 14) ^ Rotr64(e, 18) ^ Rotr64(e, 41)) + ((e & f) ^ (~e & g)) + kK512[i] + w[i];
        uint64_t t2 = (Rotr64(a, 28) ^ Rotr64(a, 34) ^ Rotr64(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h_[0] += a, h_[1] += b, h_[2] += c, h_[3] += d, h_[4] += e, h_[5] += f, h_[6] += g, h_[7] += h;
    explicit_bzero(w, sizeof w);
}

// Wipes the whole object, buffered input and state included, when the hasher is destroyed.
template <typename Word, size_t kBlock, size_t kDigest>
Sha2<Word, kBlock, kDigest>::~Sha2() {
    explicit_bzero(this, sizeof *this);
}

template <typename Word, size_t kBlock, size_t kDigest>
void Sha2<Word, kBlock, kDigest>::Update(const void *data, size_t len) {
    // total_ counts bytes for the final length field. Input gathers in buf_ and is compressed each
    // time the buffer fills: with used_ 60 of 64, a 10-byte Update compresses one block and leaves
    // 6 bytes buffered.
    auto p = static_cast<const uint8_t *>(data);
    total_ += len;
    while (len > 0) {
        size_t take = sizeof buf_ - used_ < len ? sizeof buf_ - used_ : len;
        memcpy(buf_ + used_, p, take);
        used_ += take;
        p += take;
        len -= take;
        if (used_ == sizeof buf_) {
            Block(buf_);
            used_ = 0;
        }
    }
}

// Padding: 0x80, zeros, then the message length in bits as a big-endian
// number filling the last eighth of a block; the digest is the state words
// big-endian.
template <typename Word, size_t kBlock, size_t kDigest>
void Sha2<Word, kBlock, kDigest>::Final(uint8_t out[kDigestSize]) {
    // The length field is 8 bytes for SHA-256 and 16 for SHA-512. Only its last 8 bytes are
    // written, so the upper half stays zero.
    constexpr size_t kLengthField = kBlock / 8;
    // The bit count is taken before padding, because the Update calls below add to total_.
    uint64_t bits = total_ * 8;
    static const uint8_t kPad[kBlock] = {0x80};
    // Padding runs up to where the length field starts. SHA-256 with used_ 10 pads 46 bytes to
    // reach 56. With used_ 60 there is no room, so 60 bytes carry it to 120, which is 56 into the
    // next block. pad never exceeds kBlock, the size of kPad.
    size_t pad = used_ < kBlock - kLengthField ? kBlock - kLengthField - used_ : 2 * kBlock - kLengthField - used_;
    Update(kPad, pad);
    uint8_t len[kLengthField] = {};
    Store64(len + kLengthField - 8, bits);
    // The length field fills out the last block, so Update compresses it and used_ returns to
    // zero.
    Update(len, kLengthField);
    // Each state word is written most significant byte first; both variants write eight words.
    for (size_t i = 0; i < kDigest / sizeof(Word); ++i)
        for (size_t j = 0; j < sizeof(Word); ++j)
            out[i * sizeof(Word) + j] = static_cast<uint8_t>(h_[i] >> (8 * (sizeof(Word) - 1 - j)));
    // The state is zeroed after output, so a later Update or Final on this object does not
    // continue the same hash.
    explicit_bzero(buf_, sizeof buf_);
    explicit_bzero(h_, sizeof h_);
}

// Explicit instantiations supply Update, Final and the destructor for the SHA-256 parameters here
// and for SHA-512 on the next line.
template class Sha2<uint32_t, 64, 32>;
template class Sha2<uint64_t, 128, 64>;

}  // namespace tw
