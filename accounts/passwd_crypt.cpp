// Password hashing: the method of new hashes (MD5-crypt, or SHA-256-crypt
// when roduva.conf says so), hashing a new password with a fresh salt from
// the kernel's random source, dispatching a setting to SHA-crypt or the
// platform's crypt, and checking a password against a stored hash.
//
// Clear-text copies are wiped before they are released. A hash that cannot
// be computed is null; the platform's failure texts ("*0", "*1") are turned
// into null too, so they can never be stored or matched.
#include <crypt.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "foundation/storage_layout.h"
#include "foundation/host/secret_text.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"

namespace {

constexpr size_t kMaxPassword = 128;
constexpr int kShaSaltChars = 16;  // 8 draws of 2 characters
constexpr int kMd5SaltChars = 6;   // 2 draws of 3 characters
constexpr size_t kShaSettingMax = 32;

// Scratch and result area of the platform's crypt; the result stays valid
// until the next hashing call.
struct crypt_data g_crypt;

// The password cut to 128 characters, wiped when it goes out of scope.
class PasswordCopy {
public:
    explicit PasswordCopy(const char *passwd) {
        size_t n = passwd ? strnlen(passwd, kMaxPassword) : 0;
        memcpy(text_, passwd ? passwd : "", n);
        text_[n] = '\0';
    }
    ~PasswordCopy() { explicit_bzero(text_, sizeof text_); }
    PasswordCopy(const PasswordCopy &) = delete;
    PasswordCopy &operator=(const PasswordCopy &) = delete;
    const char *c_str() const { return text_; }

private:
    char text_[kMaxPassword + 1];
};

// prefix followed by `draws` groups of `chars_per_draw` salt characters,
// each group from a fresh random value. False when no randomness is had.
bool MakeSetting(char *out, size_t size, const char *prefix, int draws, int chars_per_draw) {
    size_t len = strlen(prefix);
    if (len + static_cast<size_t>(draws * chars_per_draw) + 1 > size) return false;
    memcpy(out, prefix, len);
    for (int i = 0; i < draws; ++i) {
        uint32_t value;
        if (TW_Random(&value, sizeof value) != 0) return false;
        to64(out + len, value, chars_per_draw);
        len += static_cast<size_t>(chars_per_draw);
    }
    out[len] = '\0';
    return true;
}

// The setting of a stored hash: the SHA-crypt setting (at most 31
// characters), else "$" digit "$" salt up to the next "$", else the first
// two characters (DES).
std::string SettingOf(const char *hash) {
    char sha[kShaSettingMax];
    if (is_sha_crypted_string(hash, sha, sizeof sha)) return sha;
    if (hash[0] == '$' && hash[1] >= '0' && hash[1] <= '9' && hash[2] == '$') {
        if (const char *end = strchr(hash + 3, '$')) return std::string(hash, static_cast<size_t>(end - hash));
    }
    return std::string(hash, strnlen(hash, 2));
}

}  // namespace

extern "C" const char *passwd_crypt(const char *key, const char *setting) {
    if (!key || !setting) return nullptr;
    if (strncmp(setting, "$5$", 3) == 0) return sha256_crypt(key, setting);
    if (strncmp(setting, "$6$", 3) == 0) return sha512_crypt(key, setting);
    const char *hash = crypt_rn(key, setting, &g_crypt, sizeof g_crypt);
    explicit_bzero(g_crypt.internal, sizeof g_crypt.internal);
    if (!hash || hash[0] == '*') return nullptr;
    return hash;
}

extern "C" int s_GetShaDefMethod(void) {
    char conf[TW_PATH_MAX];
    if (TW_Path(conf, sizeof conf, tw::layout::kSiteConf) < 0) return 0;
    const char *method = file_env(conf, "PASSWD_CRYPT_METHOD");
    return method && strcasecmp(method, "sha256") == 0 ? 1 : 0;
}

extern "C" const char *EncryptPassOrig(const char *passwd) {
    if (!passwd || !*passwd) return "";
    PasswordCopy copy(passwd);
    char setting[16];
    if (!MakeSetting(setting, sizeof setting, "$1$", kMd5SaltChars / 3, 3)) return nullptr;
    return passwd_crypt(copy.c_str(), setting);
}

extern "C" const char *EncryptPass(const char *passwd) {
    if (!s_GetShaDefMethod()) return EncryptPassOrig(passwd);
    if (!passwd || !*passwd) return "";
    PasswordCopy copy(passwd);
    char setting[24];
    if (!MakeSetting(setting, sizeof setting, "$5$", kShaSaltChars / 2, 2)) return nullptr;
    return passwd_crypt(copy.c_str(), setting);
}

extern "C" int password_compare(const char * /*uid*/, const char *passwd, const char *crypted) {
    if (!crypted || !*crypted) return 0;  // an empty hash matches nothing
    PasswordCopy copy(passwd);
    const char *hash = passwd_crypt(copy.c_str(), SettingOf(crypted).c_str());
    return hash && tw::SecretEqual(std::string_view(hash), std::string_view(crypted)) ? 1 : 0;
}
