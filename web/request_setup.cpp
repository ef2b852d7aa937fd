// Request and user set-up: session_init_cgi completes the process context
// for a CGI request (browser, protocol, display language, host, the deny-IP
// check), session_init_user for a program working for one known user.
// TW_ListedLanguage is the one gate a language code passes before it names
// a form directory or a language file.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "foundation/host/text.h"
#include "tarnwick_accounts.h"
#include "tarnwick_domains.h"
#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"
#include "tarnwick_web.h"

namespace {

// The request's host: HTTP_HOST when it fits, else the configured name.
void SetRequestHost() {
    const char *host = getenv("HTTP_HOST");
    if (!host || !*host || !tw::CopyText(session.req_host, host)) tw::CopyText(session.req_host, session.my_hostname);
    tw::CopyText(session.req_host_noport, session.req_host);
    // "[v6]:port" keeps its brackets; "name:port" loses the port.
    char *cut = session.req_host_noport[0] == '[' ? strchr(session.req_host_noport, ']') : nullptr;
    if (cut) {
        cut[1] = '\0';
    } else if ((cut = strrchr(session.req_host_noport, ':'))) {
        *cut = '\0';
    }
}

// The display language of the request into Preference: its code, colour
// scheme and option bits, and the language's character sets. The bits that
// switch the crumb check off or the login captcha on are dropped: a request
// must not choose them.
void SetRequestLanguage(const char *lang) {
    char code[sizeof Preference.language];
    if (!tw::CopyText(code, lang)) code[0] = '\0';
    int scheme = 0, options = 0, default_options = 0;
    lang_scheme(code, &scheme);
    lang_options(code, &options);
    tw::CopyText(Preference.language, TW_ListedLanguage(code));
    Preference.scheme = scheme;
    langconf_get(Preference.language, Preference.charset_enc, Preference.charset_web, &Preference.charset_8bit,
                 &Preference.lang_extra, &default_options);
    if (options == 0) options = default_options;
    Preference.lang_options = options & ~(TW_LANG_OPT_NO_CRUMB | TW_LANG_OPT_LOGIN_CAPTCHA);
}

}  // namespace

extern "C" const char *TW_ListedLanguage(const char *language) {
    const char *fallback = GINI ? GINI->DEFAULT_LANGUAGE : "";
    if (!language || TW_LanguageCheck(language) != 0) return fallback;
    char probe[16];
    if (!tw::CopyText(probe, language)) return fallback;
    // langconf_get answers 1 only for a language of the table.
    return langconf_get(probe, nullptr, nullptr, nullptr, nullptr, nullptr) == 1 ? language : fallback;
}

extern "C" int session_init_cgi(int no_cache) {
    session_init();
    if (no_cache) fputs("Pragma: no-cache\nCache-Control: no-cache\n", stdout);
    if (const char *agent = getenv("HTTP_USER_AGENT")) tw::CopyText(session.user_agent, std::string_view(agent).substr(0, 127));
    const char *https = getenv("HTTPS");
    tw::CopyText(session.proto, https && strcasecmp(https, "on") == 0 ? "https" : "http");

    const char *lang = MCGI_VarStrGet("lang", 0);
    if (lang && *lang) {
        SetRequestLanguage(lang);
        TW_FormDirSet(Preference.language);
    } else {
        Preference.language[0] = '\0';
        TW_FormDirSet(nullptr);
    }
    SetRequestHost();
    // Redirect targets named by this request are checked against the host
    // table too.
    TW_DomainsRegisterHostTable();
    return denyip_check(nullptr);
}

extern "C" void session_init_user(const char *uid) {
    session_init();
    if (!uid) uid = "";
    if (strchr(uid, '@')) {
        tw::CopyText(session.user_addr, uid);
        MEML_IDGet(uid, session.user_id, sizeof session.user_id, 0);
    } else {
        snprintf(session.user_addr, sizeof session.user_addr, "%s@%s", uid, session.my_domain);
        tw::CopyText(session.user_id, uid);
    }
    tw::CopyText(session.login_addr, session.user_addr);
    load_pref(session.user_addr);
    session.ulevel = ReadUserLevel(session.user_addr);
    TW_FormDirSet(TW_ListedLanguage(Preference.language));
}
