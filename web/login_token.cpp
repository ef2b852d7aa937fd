// One-time login tokens: an 11-digit number derived from the user's
// password hash and a caller's text, kept in ".token" in the user's home.
//
// The token file is replaced whole through tw::AtomicFile (mode 0600),
// never truncated and rewritten in place: readers take no lock, and a
// reader that met a truncated or half-written file would refuse a good
// token. After the rename every reader sees either the old token or the
// new one.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

#include "foundation/host/atomic_file.h"
#include "foundation/host/io.h"
#include "foundation/host/secret_text.h"
#include "foundation/host/unique_fd.h"
#include "foundation/storage_layout.h"
#include "tarnwick_accounts.h"
#include "tarnwick_web.h"

namespace {

constexpr size_t kDerivationMax = 511;  // bytes of "hash:text" that count
constexpr size_t kAccumulators = 32;

struct Token {
    char digits[MTKN_TOKEN_LEN + 1];
};

// Byte i of "hash:text" (at most 511 bytes) is added, modulo 256, to
// accumulator i mod 32; digit k is accumulator k mod 10.
Token Derive(const char *hash, const char *text) {
    char s[kDerivationMax + 1];
    snprintf(s, sizeof s, "%s:%s", hash, text);
    uint8_t acc[kAccumulators] = {};
    for (size_t i = 0; s[i]; ++i)
        acc[i % kAccumulators] = static_cast<uint8_t>(acc[i % kAccumulators] + static_cast<uint8_t>(s[i]));
    Token t{};
    for (size_t k = 0; k < MTKN_TOKEN_LEN; ++k) t.digits[k] = static_cast<char>('0' + acc[k] % 10);
    return t;
}

bool Given(const char *s) { return s && *s; }

bool TokenPath(const char *user, char *out, size_t size) {
    return tw::UserFilePath(user, tw::layout::kTokenFile, out, size);
}

// The user's password hash for a derivation: MTKN_OK, MTKN_ENOUSER, or
// MTKN_EIO when the record is not read whole (a suspended account too) or
// holds no hash. The suspension is asked of the file itself, since
// ReadPass may answer from its cache.
int ReadHash(const char *user, PasswordRecord *rec) {
    int exists = user_exist(user);
    if (exists == 0) return MTKN_ENOUSER;
    memset(rec, 0, sizeof *rec);
    if (exists != 1 || ReadPass(user, rec) != 0 || rec->crypted[0] == '\0') return MTKN_EIO;
    return MTKN_OK;
}

}  // namespace

extern "C" {

int MTKN_Gen(const char *user, const char *text, char *out, int size) {
    if (out && size > 0) memset(out, 0, static_cast<size_t>(size));
    if (!Given(user) || !Given(text) || !out || size <= MTKN_TOKEN_LEN) return MTKN_EARG;
    PasswordRecord rec;
    int rc = ReadHash(user, &rec);
    if (rc != MTKN_OK) return rc;
    Token t = Derive(rec.crypted, text);
    memcpy(out, t.digits, sizeof t.digits);
    return MTKN_OK;
}

int MTKN_Save(const char *user, const char *token) {
    if (!Given(user) || !Given(token)) return MTKN_EARG;
    if (user_exist(user) == 0) return MTKN_ENOUSER;
    char path[TW_PATH_MAX];
    if (!TokenPath(user, path, sizeof path)) return MTKN_EIO;
    tw::AtomicFile::Options opt;
    opt.caller_mode = true;  // a token is a secret whatever the old file's mode
    tw::AtomicFile file(path, 0600, opt);
    file.write(token);
    return file.commit() == 0 ? MTKN_OK : MTKN_EIO;
}

int MTKN_Load(const char *user, char *buf, int size) {
    if (buf && size > 0) buf[0] = '\0';
    if (!Given(user) || !buf || size <= 0) return MTKN_EARG;
    if (user_exist(user) == 0) return MTKN_ENOUSER;
    char path[TW_PATH_MAX];
    if (!TokenPath(user, path, sizeof path)) return MTKN_EIO;
    tw::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? MTKN_ENOTOKEN : MTKN_EIO;
    // Reading size bytes tells a token that fills the buffer exactly from
    // one that would have to be cut.
    ssize_t got = tw::PReadFull(fd.get(), buf, static_cast<size_t>(size), 0);
    if (got < 0) {
        buf[0] = '\0';
        return MTKN_EIO;
    }
    if (got >= size) {
        memset(buf, 0, static_cast<size_t>(size));
        return MTKN_EARG;
    }
    buf[got] = '\0';
    return got == 0 ? MTKN_ENOTOKEN : MTKN_OK;
}

int MTKN_Del(const char *user) {
    if (!Given(user)) return MTKN_EARG;
    if (user_exist(user) == 0) return MTKN_ENOUSER;
    char path[TW_PATH_MAX];
    if (!TokenPath(user, path, sizeof path)) return MTKN_EIO;
    if (unlink(path) != 0) return errno == ENOENT ? MTKN_ENOTOKEN : MTKN_EIO;
    return MTKN_OK;
}

int MTKN_KeyChk(const char *user, const char *token, const char *text) {
    if (!Given(user) || !Given(token) || !Given(text)) return MTKN_EARG;
    char stored[512];
    int rc = MTKN_Load(user, stored, sizeof stored);
    // A stored text too long for the buffer is no token of ours.
    if (rc == MTKN_EARG) return MTKN_EMISMATCH;
    if (rc != MTKN_OK) return rc;
    PasswordRecord rec;
    rc = ReadHash(user, &rec);
    if (rc != MTKN_OK) return rc;
    Token t = Derive(rec.crypted, text);
    std::string_view derived(t.digits, MTKN_TOKEN_LEN);
    // Both comparisons run whatever the first one gave.
    bool presented_ok = tw::SecretEqual(derived, std::string_view(token));
    bool stored_ok = tw::SecretEqual(derived, std::string_view(stored));
    return (presented_ok & stored_ok) ? MTKN_OK : MTKN_EMISMATCH;
}

}  // extern "C"
