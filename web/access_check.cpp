// The front door of logins: the program-name register that picks the
// configuration block, MAUTH_AccessChk (the program's chain through MAUTH,
// the level check for the service, the local password file brought in
// line), MAUTH_AccessChkNLog with its login-history entry, and the daemon
// wrappers access_check / access_check2.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>

#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"
#include "tarnwick_mpam.h"
#include "tarnwick_web.h"
#include "web/login_session.h"

extern "C" {
char g_Program[128];
}

namespace {

constexpr int kWebLogin = 1;

// The configuration of this check: the web login without a password reads
// the request through its data sources; every other check is the daemons'.
// Null when the file exists but cannot be read.
const char *ConfigText(bool web_login, int *len) {
    const char *rel = web_login ? tw::layout::kCgiLoginPamConf : tw::layout::kDaemonPamConf;
    const char *builtin = web_login ? g_szCGI_LOGIN_PAM_CONF : g_szDAEMON_LOGIN_PAM_CONF;
    char path[TW_PATH_MAX];
    if (TW_Path(path, sizeof path, rel) > 0 && access(path, F_OK) == 0) {
        char *text = nullptr;
        if (MSHM_FileRead(path, &text, len, 0) != 0 || !text) return nullptr;
        return text;
    }
    *len = static_cast<int>(strlen(builtin));
    return builtin;
}

bool CryptAlphabet(std::string_view s) {
    constexpr std::string_view kAlphabet = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (char c : s)
        if (kAlphabet.find(c) == std::string_view::npos) return false;
    return true;
}

// "<salt>$<hash>" after a "$n$" prefix: a salt of 1 to salt_max characters
// and a hash of exactly hash_len, both of the crypt alphabet.
bool SaltAndHash(std::string_view rest, size_t salt_max, size_t hash_len) {
    size_t dollar = rest.find('$');
    if (dollar == std::string_view::npos || dollar == 0 || dollar > salt_max) return false;
    std::string_view salt = rest.substr(0, dollar), hash = rest.substr(dollar + 1);
    return hash.size() == hash_len && CryptAlphabet(salt) && CryptAlphabet(hash);
}

// A ready hash a module hands over for the local password file: MD5-crypt
// "$1$", SHA-crypt "$5$" / "$6$" (optional rounds part), or traditional
// DES (13 characters), within the 63 characters the record holds. Anything
// else would lock the user out or store a clear-text password.
bool StorableHash(const char *text) {
    std::string_view h(text);
    if (h.empty() || h.size() >= PASSWD_CRYPTED_SIZE) return false;
    if (h.size() == 13 && CryptAlphabet(h)) return true;
    if (h.substr(0, 3) == "$1$") return SaltAndHash(h.substr(3), 8, 22);
    if (h.substr(0, 3) == "$5$" || h.substr(0, 3) == "$6$") {
        std::string_view rest = h.substr(3);
        if (rest.substr(0, 7) == "rounds=") {
            size_t digits = rest.find_first_not_of("0123456789", 7);
            if (digits == 7 || digits == std::string_view::npos || rest[digits] != '$') return false;
            rest = rest.substr(digits + 1);
        }
        return SaltAndHash(rest, 16, h[1] == '5' ? 43 : 86);
    }
    return false;
}

// Brings the local password file in line with the password the chain
// accepted, when a module asks for it: flag 2 stores it hashed afresh,
// flag 3 stores it as the ready hash it is.
void UpdateLocalPassword(const char *user, const char *password, const MPAM_RESULT &res, PasswordRecord &rec) {
    int rc = 0;
    if (res.flags[2] == 1) {
        rc = UpdatePass(user, password, rec.extra_quota, rec.level);
    } else if (res.flags[3] == 1) {
        if (!StorableHash(password)) {
            LOG_FileLine(TW_ErrorLog(), "MAUTH_AccessChk:not a password hash, local passwd kept(%s)", user);
            return;
        }
        memset(rec.crypted, 0, sizeof rec.crypted);
        tw::CopyText(rec.crypted, password);
        rc = UpdatePass2(user, &rec);
    } else {
        return;
    }
    if (rc != 0) LOG_FileLine(TW_ErrorLog(), "MAUTH_AccessChk:update local passwd failed(%s)", user);
}

// The password the chain holds (at most 128 characters), wiped on every
// way out of the check.
struct ChainPassword {
    char text[129] = "";
    ChainPassword() = default;
    ChainPassword(const ChainPassword &) = delete;
    ChainPassword &operator=(const ChainPassword &) = delete;
    ~ChainPassword() { explicit_bzero(text, sizeof text); }
};

// The check itself; *checked receives the user the result is about (the
// chain's user ID for a web login).
int AccessCheck(const char *user, const char *password, int *access_type, MPAM_RESULT *result, const char **checked) {
    *checked = user;
    MAUTH_EnvSet(MAUTH_ENV_LOGFILE, TW_ErrorLog());
    int log_type = 3;
    MAUTH_EnvSet(MAUTH_ENV_LOGTYPE, &log_type);

    const char *program = g_Program[0] ? g_Program : "default";
    bool web_login = access_type && *access_type == kWebLogin && !password;
    int len = 0;
    const char *text = ConfigText(web_login, &len);
    MAUTH_HANDLE *h = nullptr;
    int rc = text ? MAUTH_InitByStr(&h, text, program, len) : MAUTH_CONFIG_ERR;
    if (rc != MAUTH_OK) {
        LOG_FileLine(TW_ErrorLog(), "MAUTH_AccessChk -- Init MPAM error (%d)", rc);
        return MAUTH_ACCESS_SYSTEM_ERR;
    }
    const char *ident[2] = {user, password};
    if (MAUTH_IdentInfoSet(h, ident) != MAUTH_OK) {
        LOG_FileLine(TW_ErrorLog(), "MAUTH_AccessChk -- Set identify info error");
        MAUTH_Close(h);
        return MAUTH_ACCESS_SYSTEM_ERR;
    }

    tw::web::WatchLoginSession();
    int verified = MAUTH_Verify(h);
    const char *chain_user = nullptr;
    if (access_type && *access_type == kWebLogin && MAUTH_UserIDGet(h, &chain_user) == MAUTH_OK && chain_user) {
        tw::CopyText(session.user_addr, chain_user);
        *checked = user = session.user_addr;
    }
    ChainPassword chain_password;
    const char *held = nullptr;
    if (MAUTH_PasswdGet(h, &held) == MAUTH_OK) tw::CopyText(chain_password.text, held);

    MPAM_RESULT res;
    memset(&res, 0, sizeof res);
    if (MAUTH_ResultInfoGet(h, &res) != MAUTH_OK) {
        LOG_FileLine(TW_ErrorLog(), "MAUTH_AccessChk -- Get result info error");
        MAUTH_Close(h);
        if (result) memset(result, 0, sizeof *result);
        tw::web::DropLoginSession();
        return MAUTH_ACCESS_SYSTEM_ERR;
    }
    if (result) *result = res;
    MAUTH_CredSet(h);
    MAUTH_Close(h);
    if (verified != 0) {
        tw::web::DropLoginSession();
        return MAUTH_ACCESS_AUTH_FAILED;
    }

    // From here on a refusal also takes back a session a module made.
    PasswordRecord rec;
    memset(&rec, 0, sizeof rec);
    errno = 0;
    int read = ReadPass(user ? user : "", &rec);
    if (read == -1 && errno == ENOENT) {
        LOG_FileLine(TW_ErrorLog(), "MAUTH_AccessChk -- .passwd not found for level checking  error (%s:%d)",
                     user ? user : "", -1);
        tw::web::DropLoginSession();
        return MAUTH_ACCESS_NO_PASSWD;
    }
    // A suspended account (or a short record) is refused like an unreadable one.
    if (read != 0) {
        LOG_FileLine(TW_ErrorLog(), "MAUTH_AccessChk -- Read .passwd for level checking  error (%s:%d)",
                     user ? user : "", read);
        tw::web::DropLoginSession();
        return MAUTH_ACCESS_SYSTEM_ERR;
    }
    if (access_type) {
        if (!level_priv_check(rec.level, *access_type)) {
            tw::web::DropLoginSession();
            return MAUTH_ACCESS_LEVEL_DENIED;
        }
        *access_type = rec.level;
    }
    tw::web::WatchLoginSession();  // granted: the session is the login's

    if (user && *user) passwd_touch(user);
    if (chain_password.text[0]) UpdateLocalPassword(user, chain_password.text, res, rec);
    return MAUTH_ACCESS_OK;
}

// The login-history code of a check's result, 0 for none.
signed char HistoryCode(int access_type, bool with_address, int rc, const MPAM_RESULT &res) {
    bool granted = rc == MAUTH_ACCESS_OK;
    if (!granted && rc != MAUTH_ACCESS_AUTH_FAILED) return 0;
    // A refusal by the lock-out itself is no new attempt.
    if (!granted && strcmp(res.module, "pam_attack") == 0 && res.return_value == 2) return 0;
    if (access_type == kWebLogin && !with_address) {
        if (!granted) return 64;
        const char *otp = getenv("PAM_OTP_TOKEN");
        return (otp && *otp) ? 0 : 1;
    }
    if (access_type == 2) return granted ? 2 : 65;
    if (access_type == 64) return granted ? 3 : 66;
    if (access_type == kWebLogin || access_type == 0x800000) return granted ? 5 : 67;
    return 0;
}

}  // namespace

extern "C" {

int MAUTH_ProgNameSet(const char *name) {
    memset(g_Program, 0, sizeof g_Program);
    if (name) tw::CopyText(g_Program, name);
    return 0;
}

int MAUTH_ProgNameReset(void) { return MAUTH_ProgNameSet(nullptr); }

char *MAUTH_ProgNameGet(void) { return g_Program; }

int MAUTH_AccessChk(const char *user, const char *password, int *access_type, MPAM_RESULT *result) {
    const char *checked = nullptr;
    return AccessCheck(user, password, access_type, result, &checked);
}

int MAUTH_AccessChkNLog(const char *user, const char *password, int *access_type, const char *address, int /*unused*/,
                        MPAM_RESULT *result) {
    int given = access_type ? *access_type : 0;
    bool with_address = address && *address;
    if (with_address) setenv("REMOTE_ADDR", address, 1);
    MPAM_RESULT res;
    memset(&res, 0, sizeof res);
    const char *checked = nullptr;
    int rc = AccessCheck(user, password, access_type, &res, &checked);
    if (result) *result = res;
    if (signed char code = HistoryCode(given, with_address, rc, res); code != 0 && checked && *checked)
        userlog_login(checked, code, with_address ? address : nullptr);
    return rc;
}

int access_check(const char *user, const char *password, int *access_type) {
    return MAUTH_AccessChk(user, password, access_type, nullptr);
}

int access_check2(const char *user, const char *password, int *access_type, const char *address, int unused) {
    return MAUTH_AccessChkNLog(user, password, access_type, address, unused, nullptr);
}

}  // extern "C"
