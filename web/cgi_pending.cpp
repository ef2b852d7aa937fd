// Resuming an interrupted request after login or entry, the header kind of
// the user's language, and establishing a login's web session (see
// cgi_pending.h).
#include "web/cgi_pending.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "foundation/host/text.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"
#include "tarnwick_web.h"
#include "web/page_vars.h"

namespace {

std::string Escaped(const char *text) {
    char *e = MCGI_URIEscapeStr(text);
    std::string out = e ? e : "";
    free(e);
    return out;
}

// The browser's own session key of this user that the store still knows,
// for re-creating the session the interrupted request belonged to.
bool BrowserKeyOfUser(const char *user, char *key, size_t size) {
    const char *header = getenv("HTTP_COOKIE");
    if (!header) return false;
    const char *pos = header;
    char found_user[512];
    while (MUSER_SessKeyNext(&pos, key, size, found_user)) {
        if (strcasecmp(found_user, user) != 0) continue;
        int rc = MUSER_SessCheck(user, key, 0);
        if (rc != MUSER_SESS_NOTFOUND && rc != MUSER_SESS_NOUSER) return true;
    }
    return false;
}

}  // namespace

namespace tw::web {

void SelectHeaderKind() {
    if (int kind = PageHeaderKind(Preference.language)) OML_HeaderSet(nullptr, kind);
}

bool ReturnURLAllowed(const char *url) {
    if (!url || !*url) return false;
    for (const char *p = url; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return false;
    std::string_view u(url);
    // "//host" and "/\host" are taken by browsers as another site.
    if (u[0] == '/') return u.size() == 1 || (u[1] != '/' && u[1] != '\\');
    size_t rest;
    if (strncasecmp(url, "http://", 7) == 0)
        rest = 7;
    else if (strncasecmp(url, "https://", 8) == 0)
        rest = 8;
    else
        return false;
    std::string_view authority = u.substr(rest, u.find_first_of("/?#\\", rest) - rest);
    // Credentials before the host would hide the real one.
    if (authority.find('@') != std::string_view::npos) return false;
    return MCGI_SiteHostCheck(std::string(authority).c_str()) == 1;
}

void ContinuePending() {
    const char *job_id = MCGI_VarStrGet("job_id", 0);
    const char *pre_cmd = MCGI_VarStrGet("pre_cmd", 0);
    if (pre_cmd && *pre_cmd && ReturnURLAllowed(pre_cmd)) {
        std::string loc = std::string("Location: ") + pre_cmd;
        char m[32];
        snprintf(m, sizeof m, "%cm=%d", strchr(pre_cmd, '?') ? '&' : '?', session.init_random);
        loc += m;
        if (job_id && *job_id) loc += "&job_id=" + Escaped(job_id);
        // URL keys are made of ".:0-9A-Za-z" only.
        if (session.url_key[0]) loc += std::string("&ximkey=") + session.url_key;
        loc += "\n\n";
        fputs(loc.c_str(), stdout);
        fflush(stdout);
        exit(1);
    }
    if (job_id && *job_id && MCGI_VarLoadFile(job_id) == 0) MCGI_VarIntAppend("new_crumb", session.crumb);
}

bool EstablishSession() {
    const char *user = session.user_addr;
    int multi = GINI && GINI->WEB_MULTI_LOGIN ? MUSER_SESS_MULTI : 0;
    const char *job_id = MCGI_VarStrGet("job_id", 0);
    const char *pre_cmd = MCGI_VarStrGet("pre_cmd", 0);
    char old_key[256];
    const char *key = nullptr;
    if (job_id && *job_id && pre_cmd && *pre_cmd && BrowserKeyOfUser(user, old_key, sizeof old_key))
        key = MUSER_SessRecreate(user, old_key, multi);
    else
        key = MUSER_SessCreate(user, multi);
    if (!key || !*key) return false;
    tw::CopyText(session.sess_key, key);
    TouchPass(user);
    if (!session.url_key[0]) MUSER_SessCookieSet(session.sess_key);
    if (session.url_key[0] || (Preference.lang_options & TW_LANG_OPT_URL_KEY))
        SaveXimkey(session.url_key, session.sess_key, nullptr);
    return true;
}

}  // namespace tw::web
