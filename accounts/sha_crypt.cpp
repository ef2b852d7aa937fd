// SHA-256-crypt and SHA-512-crypt ("$5$" and "$6$" password hashes) after
// the published algorithm: rounds clamped to 1000..999999999 (default 5000,
// named in the result only when the setting names it), salt up to 16
// characters. Also is_sha_crypted_string, which extracts the setting of
// such a hash. Each function keeps one result buffer for the process.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "foundation/host/sha2.h"
#include "tarnwick_accounts.h"

namespace {

constexpr unsigned long kRoundsDefault = 5000;
constexpr unsigned long kRoundsMin = 1000;
constexpr unsigned long kRoundsMax = 999999999;
constexpr size_t kSaltMax = 16;
constexpr char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

struct ResultBuffer {
    char *text = nullptr;
    size_t size = 0;
};

// Grows the buffer with realloc; false (old buffer kept) when that fails.
bool Reserve(ResultBuffer *buf, size_t need) {
    if (buf->size >= need) return true;
    char *grown = static_cast<char *>(realloc(buf->text, need));
    if (!grown) return false;
    buf->text = grown;
    buf->size = need;
    return true;
}

// Appends n characters of the 24-bit value b2 b1 b0, low six bits first.
char *Encode24(char *out, uint8_t b2, uint8_t b1, uint8_t b0, int n) {
    unsigned w = (static_cast<unsigned>(b2) << 16) | (static_cast<unsigned>(b1) << 8) | b0;
    for (int i = 0; i < n; ++i, w >>= 6) *out++ = kAlphabet[w & 0x3f];
    return out;
}

// The digest bytes are encoded in groups of three taken from positions
// i, i + G and i + 2G (G is a third of the digest, rounded down), rotated
// by i mod 3 (one way for SHA-256, the other for SHA-512); the one or two
// bytes left over follow.
char *EncodeDigest(char *out, const uint8_t *d, size_t size) {
    size_t g = size / 3;
    for (size_t i = 0; i < g; ++i) {
        uint8_t x = d[i], y = d[i + g], z = d[i + 2 * g];
        size_t turn = size == 32 ? (3 - i % 3) % 3 : i % 3;
        switch (turn) {
        case 0: out = Encode24(out, x, y, z, 4); break;
        case 1: out = Encode24(out, y, z, x, 4); break;
        default: out = Encode24(out, z, x, y, 4); break;
        }
    }
    if (size == 32) return Encode24(out, 0, d[31], d[30], 3);
    return Encode24(out, 0, 0, d[63], 2);
}

// key_len bytes made of whole and partial copies of digest.
void Repeat(uint8_t *out, size_t len, const uint8_t *digest, size_t dsize) {
    for (size_t off = 0; off < len; off += dsize) memcpy(out + off, digest, len - off < dsize ? len - off : dsize);
}

template <class Hash>
const char *ShaCrypt(const char *key, const char *setting, const char *prefix, ResultBuffer *result) {
    constexpr size_t N = Hash::kDigestSize;
    if (!key || !setting) return nullptr;
    const char *salt = setting;
    size_t prefix_len = strlen(prefix);
    if (strncmp(salt, prefix, prefix_len) == 0) salt += prefix_len;

    unsigned long rounds = kRoundsDefault;
    bool rounds_named = false;
    if (strncmp(salt, "rounds=", 7) == 0) {
        char *end = nullptr;
        unsigned long named = strtoul(salt + 7, &end, 10);
        if (*end == '$') {
            salt = end + 1;
            rounds = named < kRoundsMin ? kRoundsMin : named > kRoundsMax ? kRoundsMax : named;
            rounds_named = true;
        }
    }
    size_t salt_len = strcspn(salt, "$");
    if (salt_len > kSaltMax) salt_len = kSaltMax;
    size_t key_len = strlen(key);

    // Digest B: key, salt, key.
    uint8_t alt[N];
    {
        Hash b;
        b.Update(key, key_len);
        b.Update(salt, salt_len);
        b.Update(key, key_len);
        b.Final(alt);
    }
    // Digest A: key, salt, B stretched over the key length, then B or the
    // key for every bit of the key length.
    uint8_t digest[N];
    {
        Hash a;
        a.Update(key, key_len);
        a.Update(salt, salt_len);
        size_t cnt = key_len;
        for (; cnt > N; cnt -= N) a.Update(alt, N);
        a.Update(alt, cnt);
        for (cnt = key_len; cnt > 0; cnt >>= 1) {
            if (cnt & 1)
                a.Update(alt, N);
            else
                a.Update(key, key_len);
        }
        a.Final(digest);
    }
    // Byte sequence P: the key hashed key_len times.
    uint8_t *p_seq = static_cast<uint8_t *>(malloc(key_len ? key_len : 1));
    if (!p_seq) {
        explicit_bzero(alt, sizeof alt);
        explicit_bzero(digest, sizeof digest);
        return nullptr;
    }
    {
        Hash dp;
        for (size_t i = 0; i < key_len; ++i) dp.Update(key, key_len);
        dp.Final(alt);
        Repeat(p_seq, key_len, alt, N);
    }
    // Byte sequence S: the salt hashed 16 + A[0] times.
    uint8_t s_seq[kSaltMax];
    {
        Hash ds;
        for (unsigned i = 0; i < 16u + digest[0]; ++i) ds.Update(salt, salt_len);
        ds.Final(alt);
        Repeat(s_seq, salt_len, alt, N);
    }
    for (unsigned long r = 0; r < rounds; ++r) {
        Hash c;
        if (r & 1)
            c.Update(p_seq, key_len);
        else
            c.Update(digest, N);
        if (r % 3 != 0) c.Update(s_seq, salt_len);
        if (r % 7 != 0) c.Update(p_seq, key_len);
        if (r & 1)
            c.Update(digest, N);
        else
            c.Update(p_seq, key_len);
        c.Final(digest);
    }
    explicit_bzero(p_seq, key_len ? key_len : 1);
    free(p_seq);
    explicit_bzero(s_seq, sizeof s_seq);
    explicit_bzero(alt, sizeof alt);

    char head[64];
    int head_len = rounds_named ? snprintf(head, sizeof head, "%srounds=%lu$", prefix, rounds)
                                : snprintf(head, sizeof head, "%s", prefix);
    size_t hash_chars = (N * 8 + 5) / 6;
    size_t need = static_cast<size_t>(head_len) + salt_len + 1 + hash_chars + 1;
    if (!Reserve(result, need)) {
        explicit_bzero(digest, sizeof digest);
        return nullptr;
    }
    char *out = result->text;
    memcpy(out, head, static_cast<size_t>(head_len));
    out += head_len;
    memcpy(out, salt, salt_len);
    out += salt_len;
    *out++ = '$';
    out = EncodeDigest(out, digest, N);
    *out = '\0';
    explicit_bzero(digest, sizeof digest);
    return result->text;
}

ResultBuffer g_sha256_result;
ResultBuffer g_sha512_result;

}  // namespace

extern "C" const char *sha256_crypt(const char *key, const char *setting) {
    return ShaCrypt<tw::Sha256>(key, setting, "$5$", &g_sha256_result);
}

extern "C" const char *sha512_crypt(const char *key, const char *setting) {
    return ShaCrypt<tw::Sha512>(key, setting, "$6$", &g_sha512_result);
}

extern "C" int is_sha_crypted_string(const char *hash, char *out, int size) {
    if (out && size > 0) memset(out, 0, static_cast<size_t>(size));
    if (!hash || !*hash) return 0;
    if (strncmp(hash, "$5$", 3) != 0 && strncmp(hash, "$6$", 3) != 0) return 0;
    const char *p = hash + 3;
    if (strncmp(p, "rounds=", 7) == 0) {
        char *end = nullptr;
        strtoul(p + 7, &end, 10);
        if (*end == '$') p = end + 1;
    }
    const char *dollar = strchr(p, '$');
    if (!dollar) return 0;
    if (out && size > 0) {
        size_t len = static_cast<size_t>(dollar - hash);
        if (len > static_cast<size_t>(size - 1)) len = static_cast<size_t>(size - 1);
        memcpy(out, hash, len);
    }
    return 1;
}
