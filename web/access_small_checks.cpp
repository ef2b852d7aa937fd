// The small checks the built-in authentication modules are made of: the
// lock-out check, the password check, the login mark on the password file,
// and the session checks by cookie header and by URL key. They sit below
// the modules and know nothing of MPAM.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"
#include "tarnwick_web.h"

namespace {

// Session checks compare the client address when the site asks for it.
bool SessionAddressCheckOn() {
    char conf[TW_PATH_MAX];
    if (TW_Path(conf, sizeof conf, tw::layout::kSiteConf) <= 0) return false;
    const char *value = file_env(conf, "SPS_SESSION_IP_CHECK");
    return value && value[0] == '1';
}

// The context of the user a session key names: user_addr (completed with
// MYDOMAIN by the scan), user_id and my_domain split at the last "@".
void TakeKeyUser(const char *key, const char *user) {
    tw::CopyText(session.sess_key, key);
    MUSER_SessKeyParse(key, session.user_addr, session.my_hostname, Preference.language);
    tw::CopyText(session.user_addr, user);
    std::string_view addr(session.user_addr);
    size_t at = addr.rfind('@');
    tw::CopyText(session.user_id, addr.substr(0, at));
    tw::CopyText(session.my_domain,
                 at == std::string_view::npos ? std::string_view(GINI ? GINI->MYDOMAIN : "") : addr.substr(at + 1));
}

// A session of a suspended account (or one whose record is short) does not
// count: the account is shut for sessions as it is for passwords.
bool AccountUnusable(const char *user) {
    PasswordRecord rec;
    memset(&rec, 0, sizeof rec);
    return ReadPass(user, &rec) == 1;
}

}  // namespace

extern "C" {

int attack_chk(const char *user) {
    if (!GINI) return 0;
    int rc = check_attack(user, GINI->LOGIN_LOCK_TIME * 60L, GINI->LOGIN_CHECK_TIME * 60L, GINI->LOGIN_RETRY_TIMES);
    return (rc == 0 || rc == 3) ? 1 : 0;
}

int passwd_chk(const char *user, const char *password) {
    if (!user || !*user) return -1;
    PasswordRecord rec;
    memset(&rec, 0, sizeof rec);
    errno = 0;
    int rc = ReadPass(user, &rec);
    if (rc == -1) return errno == ENOENT ? -1 : -5;
    if (rc == 1) return -4;
    // The field is NUL-padded; a file that fills all 64 bytes still ends here.
    char crypted[PASSWD_CRYPTED_SIZE + 1];
    tw::CopyText(crypted, std::string_view(rec.crypted, strnlen(rec.crypted, sizeof rec.crypted)));
    if (!crypted[0]) return -2;
    switch (password_compare(user, password ? password : "", crypted)) {
    case 1:
        return 0;
    case 0:
        return -2;
    default:
        return -5;
    }
}

int passwd_touch(const char *user) { return TouchPass(user); }

int cookie_chk(const char *cookie, int touch) {
    if (!cookie) return 3;
    int flags = 2 | (touch ? MUSER_SESS_TOUCH : 0) | (SessionAddressCheckOn() ? MUSER_SESS_CHECKIP : 0);
    int status = MUSER_SESS_NOUSER;  // no key in the header
    const char *pos = cookie;
    char key[256];
    char user[512];
    while (MUSER_SessKeyNext(&pos, key, sizeof key, user)) {
        TakeKeyUser(key, user);
        status = MUSER_SessCheck(session.user_addr, key, flags);
        // A key of another, ended or unknown session: a later key may be good.
        if (status != MUSER_SESS_NOTFOUND && status != MUSER_SESS_NOUSER && status != MUSER_SESS_EXPIRED &&
            status != MUSER_SESS_INVALID)
            break;
    }
    switch (status) {
    case MUSER_SESS_OK:
        return AccountUnusable(session.user_addr) ? 3 : 0;
    case MUSER_SESS_NOTFOUND:
    case MUSER_SESS_INVALID:
        return (GINI && GINI->WEB_MULTI_LOGIN) ? 3 : 1;
    case MUSER_SESS_EXPIRED:
        return 2;
    default:
        return 3;
    }
}

int ximkey_chk(const char *url_key, int touch) {
    tw::CopyText(session.url_key, url_key);
    const char *text = GetXimkey(url_key);
    if (!text || !*text) return 3;
    setenv("HTTP_COOKIE", text, 1);
    return cookie_chk(text, touch);
}

}  // extern "C"
