// The login form's target: MCGI_Login (captcha gate, the login chain
// through the access check, the outcome in "log/login.log", the web
// session and its cookie, resuming the interrupted request),
// MCGI_GetLoginParam (user and domain fields of the context from the
// login ID), error_user_login and log_login.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

#include "foundation/host/clock.h"
#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "tarnwick_domains.h"
#include "tarnwick_foundation.h"
#include "tarnwick_mpam.h"
#include "tarnwick_personal.h"
#include "tarnwick_web.h"
#include "web/cgi_pending.h"

namespace {

// A mode of 100 or more skips the login-parameter step for the rest of the
// process.
bool g_skip_login_param = false;

// A forwarded-for header is logged only when it looks like addresses.
bool AddressListText(const char *text) {
    for (const char *p = text; *p; ++p)
        if (!isxdigit(static_cast<unsigned char>(*p)) && !strchr(".:, ", *p)) return false;
    return true;
}

// The domain's host names: the primary one into cookie_domain, the one of
// the host table into my_hostname.
void DomainHosts(const char *domain) {
    DomainRecord rec;
    if (DomainRecFind(domain, &rec) == 0) tw::CopyText(session.cookie_domain, rec.host);
}

void HostOfDomain() {
    char host[DOMAIN_NAME_SIZE] = {};
    if (DomainToHost(session.my_domain, host) == 0 && host[0] && host[0] != '/') tw::CopyText(session.my_hostname, host);
}

// The request host's domain and its primary host into my_domain and
// cookie_domain.
void RequestHostDomain() {
    char domain[DOMAIN_NAME_SIZE] = {}, primary[DOMAIN_NAME_SIZE] = {};
    if (HostToDomain(session.req_host_noport, domain, primary) == 0) {
        tw::CopyText(session.my_domain, domain);
        tw::CopyText(session.cookie_domain, primary);
    }
}

// Splits the checked user ID into the context after the chain ran.
void SplitCheckedUser() {
    std::string_view addr(session.user_addr);
    size_t at = addr.rfind('@');
    if (at != std::string_view::npos) {
        tw::CopyText(session.user_id, addr.substr(0, at));
        tw::CopyText(session.my_domain, addr.substr(at + 1, 127));
        DomainHosts(session.my_domain);
    } else {
        RequestHostDomain();
        tw::CopyText(session.user_id, addr);
        std::string full = std::string(addr) + "@" + session.my_domain;
        tw::CopyText(session.user_addr, full);
    }
    HostOfDomain();
}

// Log tag of a refusal by the deciding module and its status.
const char *RefusalTag(const MPAM_RESULT &res) {
    int status = res.return_value;
    if (strcmp(res.module, "pam_passwd") == 0)
        return status == 2 ? "[NOUSER]" : status == 3 ? "[LOCKED]" : status == 4 ? "[SYSERR]" : "[PASSERR]";
    if (strcmp(res.module, "pam_attack") == 0) return status == 1 ? "[NOUSER]" : status == 4 ? "[SYSERR]" : "[LOCKED]";
    if (strstr(res.module, "pam_otp")) return status == 0 ? nullptr : "[OTPERR]";
    switch (res.flags[4]) {
    case 1:
        return "[NOUSER]";
    case 2:
        return "[LOCKED]";
    case 4:
        return "[SYSERR]";
    default:
        return "[PASSERR]";
    }
}

[[noreturn]] void RefuseLogin(int r, const MPAM_RESULT &res) {
    if (r == MAUTH_ACCESS_AUTH_FAILED) {
        if (const char *tag = RefusalTag(res)) log_login(session.user_addr, tag);
        login_page_send(res.module, res.return_value, 0);
        exit(res.return_value);
    }
    if (r == MAUTH_ACCESS_NO_PASSWD) {
        log_login(session.user_addr, "[NOUSER]");
        login_page_send("system", 2, 0);
    } else {
        login_page_send("system", r == MAUTH_ACCESS_LEVEL_DENIED ? 7 : 8, 0);
    }
    exit(-1);
}

}  // namespace

extern "C" {

void log_login(const char *user, const char *tag) {
    char path[TW_PATH_MAX];
    if (TW_Path(path, sizeof path, tw::layout::kLoginLog) < 0) return;
    const char *remote = getenv("REMOTE_ADDR");
    if (!remote || !*remote) remote = "unknown";
    const char *forwarded = getenv("HTTP_X_FORWARDED_FOR");
    if (!user) user = "";
    if (forwarded && *forwarded && AddressListText(forwarded))
        LOG_FileStr(path, "%s %s %s %s\n", tag, user, forwarded, remote);
    else
        LOG_FileStr(path, "%s %s %s\n", tag, user, remote);
}

int MCGI_GetLoginParam(const char *uid, const char *host) {
    if (!uid) uid = "";
    if (!host) host = "";
    std::string_view id(uid);
    size_t at = id.rfind('@');
    if (isMultiDomain() != 1) {
        tw::CopyText(session.user_addr, id.substr(0, at).substr(0, 511));
        tw::CopyText(session.my_domain, GINI ? GINI->MYDOMAIN : "");
        std::string login = std::string(session.user_addr) + "@" + session.my_domain;
        tw::CopyText(session.login_addr, login);
        tw::CopyText(session.cookie_domain, GINI ? GINI->COOKIEDOMAIN : "");
    } else if (at != std::string_view::npos) {
        tw::CopyText(session.my_domain, id.substr(at + 1));
        tw::CopyText(session.login_addr, id);
        tw::CopyText(session.user_addr, id);
        DomainHosts(session.my_domain);
    } else {
        tw::CopyText(session.req_host_noport, host);
        RequestHostDomain();
        std::string full = std::string(id) + "@" + session.my_domain;
        tw::CopyText(session.login_addr, full);
        tw::CopyText(session.user_addr, full);
    }
    return 0;
}

int MCGI_Login(int mode, const char *program) {
    if (MCGI_VarStrGet("sleep", 0)) tw::SleepSeconds(15);
    if (mode >= 100) g_skip_login_param = true;
    int tens = (mode % 100) / 10, units = mode % 10;
    session_init_cgi(tens ? 0 : 1);

    if (!g_skip_login_param) {
        const char *id = MCGI_VarStrGet("USERID", 0);
        MCGI_GetLoginParam(id, session.req_host_noport);
        tw::CopyText(session.user_id, std::string_view(id ? id : "").substr(0, 255));
        if (int g = capt_login_gate(); g != 0) {
            login_page_send("system", g, 0);
            exit(-1);
        }
    }

    MAUTH_ProgNameSet(program);
    int access_type = 1;
    MPAM_RESULT res;
    memset(&res, 0, sizeof res);
    int r = MAUTH_AccessChkNLog(session.user_addr, nullptr, &access_type, nullptr, 1, &res);
    SplitCheckedUser();

    if (r != 0) {
        if (Preference.language[0]) TW_FormDirSet(TW_ListedLanguage(Preference.language));
        if (units == 1) return 0;
        RefuseLogin(r, res);
    }
    if (getenv("PAM_OTP_TOKEN")) {
        // The second factor is asked on the login page; nothing is logged
        // in yet.
        login_page_send(res.module, res.return_value, 0);
        exit(0);
    }
    if (res.flags[0] && !tw::web::EstablishSession()) {
        log_login(session.user_addr, "[SYSERR]");
        login_page_send("system", 8, 0);
        exit(-1);
    }
    log_login(session.user_addr, "[LOGIN]");
    if (session.sess_key[0])
        MUSER_SessKeyParse(session.sess_key, session.user_addr, session.my_hostname, Preference.language);
    tw::web::SelectHeaderKind();
    tw::CopyText(session.login_addr, session.user_addr);
    TW_FormDirSet(TW_ListedLanguage(Preference.language));
    tw::web::ContinuePending();
    return 1;
}

int error_user_login(const char *user, int code) {
    if (!user || !*user) user = MCGI_VarStrGet("USERID", 0);
    if (user && *user) {
        tw::CopyText(session.user_addr, user);
        MEML_IDGet(user, session.user_id, sizeof session.user_id, 0);
    }
    login_page_send("system", code == 0 ? 2 : code == 1 ? 1 : 8, 0);
    return 0;
}

}  // extern "C"
