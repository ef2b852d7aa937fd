// The login page: "login.dat" of the user's language (or a domain's own
// login page) with the request's context, the error code, what resumes the
// interrupted request after login, the captcha question and the prompt of
// a pending second login step; and ZEL_show_error, the older, smaller form
// of the same page.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "foundation/storage_layout.h"
#include "tarnwick_domains.h"
#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"
#include "tarnwick_web.h"
#include "web/page_vars.h"

namespace {

// The variables of the full login page, passed to OML_Init; the table ends with an all-null entry.
const OML_VAR kLoginVars[] = {
    {"$host", OML_TYPE_TEXT, "", 0},          {"$domain", OML_TYPE_TEXT, "", 0},
    {"$id", OML_TYPE_TEXT, "", 0},            {"$lang", OML_TYPE_TEXT, "", 0},
    {"$retry_times", OML_TYPE_INT, nullptr, 0}, {"$locktime", OML_TYPE_INT, nullptr, 0},
    {"$ERRORMSG", OML_TYPE_SELECT, nullptr, 0}, {"$hint", OML_TYPE_TEXT, "", 0},
    {"$if_cont", OML_TYPE_COND, nullptr, 1},  {"$if_token", OML_TYPE_COND, nullptr, 2},
    {"$token", OML_TYPE_TEXT, "", 0},         {"$job_id", OML_TYPE_TEXT, "", 0},
    {"$pre_cmd", OML_TYPE_TEXT, "", 0},       {"$user_key", OML_TYPE_TEXT, "", 0},
    {"$if_user_key", OML_TYPE_INT, nullptr, 2}, {"$system", OML_TYPE_COND, nullptr, 2},
    {"$remember", OML_TYPE_TEXT, "", 0},      {"$ifCaptSupported", OML_TYPE_COND, nullptr, 2},
    {"$szCaptSrvId", OML_TYPE_TEXT, "", 0},   {"$szCaptCode", OML_TYPE_TEXT, "", 0},
    {"$nCaptStat", OML_TYPE_INT, nullptr, 0}, {"$otp_token", OML_TYPE_TEXT, "", 0},
    {"$if_otp_login", OML_TYPE_COND, nullptr, 2}, {nullptr, 0, nullptr, 0}};

// The smaller table ZEL_show_error uses: it adds $ifhint and $ifcookie and has none of the key,
// token, captcha or second-step variables.
const OML_VAR kOldVars[] = {
    {"$host", OML_TYPE_TEXT, "", 0},          {"$domain", OML_TYPE_TEXT, "", 0},
    {"$id", OML_TYPE_TEXT, "", 0},            {"$lang", OML_TYPE_TEXT, "", 0},
    {"$retry_times", OML_TYPE_INT, nullptr, 0}, {"$locktime", OML_TYPE_INT, nullptr, 0},
    {"$ERRORMSG", OML_TYPE_SELECT, nullptr, 0}, {"$ifhint", OML_TYPE_COND, nullptr, 2},
    {"$hint", OML_TYPE_TEXT, "", 0},          {"$ifcookie", OML_TYPE_COND, nullptr, 2},
    {"$pre_cmd", OML_TYPE_TEXT, "", 0},       {"$job_id", OML_TYPE_TEXT, "", 0},
    {nullptr, 0, nullptr, 0}};

// What the page shows and which template it uses (steps shared by both
// forms of the page).
struct PageBase {
    // The login server shown on the page, the id put in the form, the domain, and the template
    // file's path.
    std::string host, id, domain, tmpl;
};

// For code 0 the configured login server, the context's user id, the configured domain and the
// language's login page are kept. Otherwise the id becomes the full user address when the
// request's host maps to another domain or the domain's host is empty; a host starting with "/"
// names the domain's own template, and any other host replaces the login server.
PageBase Base(int code) {
    PageBase b;
    b.host = GINI ? GINI->LOGINSRV : "";
    b.id = session.user_id;
    b.domain = GINI ? GINI->MYDOMAIN : "";
    b.tmpl = std::string(session.form_dir) + "/" + tw::layout::kLoginPage;
    if (code == 0) return b;
    char domain[DOMAIN_NAME_SIZE] = {};
    if (HostToDomain(session.req_host_noport, domain, nullptr) == 0 && strcasecmp(domain, session.my_domain) != 0)
        b.id = session.user_addr;
    char host[DOMAIN_NAME_SIZE] = {};
    if (DomainToHost(session.my_domain, host) == 0) {
        if (host[0] == '/') {
            // A domain's own login page: the named file with the extension
            // "dat", below the login pages of the form root. ".." never
            // climbs out of it.
            std::string page = host;
            // Only an extension after the last slash is cut: "/site/login.html" becomes
            // "/site/login.dat", while "/v1.2/login" becomes "/v1.2/login.dat".
            size_t dot = page.rfind('.');
            if (dot != std::string::npos && page.find('/', dot) == std::string::npos) page.resize(dot);
            page += ".dat";
            char root[TW_PATH_MAX];
            // A name holding "/.." keeps the default template, as does a failure to build the form
            // root's path.
            if (page.find("/..") == std::string::npos && TW_Path(root, sizeof root, tw::layout::kFormDir) > 0)
                b.tmpl = std::string(root) + "/" + tw::layout::kDomainLoginDir + "/" + page;
        } else if (!host[0]) {
            b.id = session.user_addr;
        } else {
            b.host = host;
        }
    }
    return b;
}

// Sets the language's header kind first when it has one; a template that cannot be opened gives a
// plain error page and ends the process with status 1, so callers never get a null handle.
OML_HANDLE *OpenPage(const std::string &path, int mode, const OML_VAR *vars) {
    if (int kind = tw::web::PageHeaderKind(Preference.language)) OML_HeaderSet(nullptr, kind);
    OML_HANDLE *h = nullptr;
    if (OML_Init(path.c_str(), mode, &h, vars) != 0) {
        OML_HeaderPrint(OML_HEADER_HTML);
        fputs("Missing System Files!\n\n", stdout);
        fflush(stdout);
        exit(1);
    }
    return h;
}

// The first line (at most 511 characters) of the user's ".hint".
std::string Hint() {
    char path[TW_PATH_MAX + 16];
    if (!session.user_addr[0] || !tw::UserFilePath(session.user_addr, tw::layout::kHintFile, path, sizeof path))
        return {};
    FILE *f = fopen(path, "re");
    if (!f) return {};
    char line[512] = {};
    if (!fgets(line, sizeof line, f)) line[0] = '\0';
    fclose(f);
    // Cuts at the first CR or LF, so "blue" followed by CR LF becomes "blue"; an empty file or a
    // read error leaves an empty hint.
    line[strcspn(line, "\r\n")] = '\0';
    return line;
}

// Without GINI the retry count and lock time show as 0; the hint file is read again on each call.
void SetCommon(OML_HANDLE *h, const PageBase &b, int code) {
    OML_StrSet(h, "$host", b.host.c_str());
    OML_StrSet(h, "$domain", b.domain.c_str());
    OML_StrSet(h, "$id", b.id.c_str());
    OML_StrSet(h, "$lang", Preference.language);
    OML_VarbAppend(h, "$retry_times", OML_TYPE_INT, GINI ? GINI->LOGIN_RETRY_TIMES : 0);
    OML_VarbAppend(h, "$locktime", OML_TYPE_INT, GINI ? GINI->LOGIN_LOCK_TIME : 0);
    OML_VarbAppend(h, "$ERRORMSG", OML_TYPE_SELECT, code);
    OML_StrSet(h, "$hint", Hint().c_str());
}

// "$pre_cmd": the request's, else this page's own URL.
void SetReturnURL(OML_HANDLE *h) {
    const char *pre_cmd = MCGI_VarStrGet("pre_cmd", 0);
    if (pre_cmd) {
        OML_StrSet(h, "$pre_cmd", pre_cmd);
        return;
    }
    const char *script = getenv("SCRIPT_NAME");
    const char *host = getenv("HTTP_HOST");
    if (!script) return;
    std::string url = host ? std::string(session.proto) + "://" + host + script : std::string(script);
    OML_StrSet(h, "$pre_cmd", url.c_str());
}

// The context's URL key is the one of this user: its file holds a session
// key whose user is the context's user.
bool UrlKeyOfThisUser() {
    if (!session.url_key[0] || !session.user_addr[0]) return false;
    // The key file's text must start with "key="; the key runs up to the first ";" and its user is
    // compared without regard to case.
    const char *text = GetXimkey(session.url_key);
    if (!text || strncmp(text, "key=", 4) != 0) return false;
    std::string key(text + 4, strcspn(text + 4, ";"));
    char user[512] = {};
    return MUSER_SessKeyParse(key.c_str(), user, nullptr, nullptr) == 1 && strcasecmp(user, session.user_addr) == 0;
}

void SetKeyAndToken(OML_HANDLE *h, int code) {
    // Session keys and tokens reach a page only for a browser that keeps
    // its key in the URL, and only for the user that key belongs to.
    if (!UrlKeyOfThisUser()) return;
    // 1 when the context has a session key, 2 when it has none.
    OML_VarbAppend(h, "$if_user_key", OML_TYPE_INT, session.sess_key[0] ? 1 : 2);
    OML_StrSet(h, "$user_key", session.sess_key);
    const char *token = MCGI_VarStrGet("TOKEN", 0);
    char stored[512];
    // With no token in the request, only an error of code 1 falls back to the user's stored token.
    if ((!token || !*token) && code == 1 && MTKN_Load(session.user_addr, stored, sizeof stored) == MTKN_OK)
        token = stored;
    if (token && *token) {
        OML_VarbAppend(h, "$if_token", OML_TYPE_COND, 1);
        OML_StrSet(h, "$token", token);
    }
}

void SetCaptchaAndSecondStep(OML_HANDLE *h) {
    // A pending second step (PAM_OTP_TOKEN set) shows only the step's prompt; the captcha
    // variables are then not set at all.
    const char *otp = getenv("PAM_OTP_TOKEN");
    if (otp) {
        OML_VarbAppend(h, "$if_otp_login", OML_TYPE_COND, 1);
        OML_StrSet(h, "$otp_token", otp);
        return;
    }
    int need = capt_need_check(session.my_domain, session.user_addr, CAPT_SERVICE_LOGIN, 0);
    char code[129];
    if (need == 1 && capt_code_get(session.my_domain, CAPT_SERVICE_LOGIN, 0, nullptr, code, sizeof code) == 0) {
        OML_VarbAppend(h, "$ifCaptSupported", OML_TYPE_COND, 1);
        OML_StrSet(h, "$szCaptSrvId", CAPT_SERVICE_LOGIN);
        OML_StrSet(h, "$szCaptCode", code);
    } else if (need != 0) {
        OML_VarbAppend(h, "$ifCaptSupported", OML_TYPE_COND, 1);
        OML_VarbAppend(h, "$nCaptStat", OML_TYPE_INT, 17);
        OML_VarbAppend(h, "$ERRORMSG", OML_TYPE_SELECT, 17);
    } else {
        OML_VarbAppend(h, "$ifCaptSupported", OML_TYPE_COND, 2);
    }
    OML_VarbAppend(h, "$if_otp_login", OML_TYPE_COND, 2);
    OML_StrSet(h, "$otp_token", "");
}

}  // namespace

extern "C" void login_page_send(const char *section, int code, int cont) {
    // Code 119 is shown as code 2 on both pages.
    if (code == 119) code = 2;
    PageBase b = Base(code);
    OML_HANDLE *h = OpenPage(b.tmpl, OML_MODE_FILE | OML_MODE_HEADER, kLoginVars);
    form_setdefault(h);
    // A named section turns on the condition "$" plus its name, so "locked" sets "$locked".
    if (section && *section) {
        std::string name = std::string("$") + section;
        OML_VarbAppend(h, name.c_str(), OML_TYPE_COND, 1);
    }
    SetKeyAndToken(h, code);
    SetCommon(h, b, code);

    const char *remember = MCGI_VarStrGet("remember", 0);
    if (remember && *remember) OML_StrSet(h, "$remember", remember[0] == '1' ? "1" : "0");

    // A request carrying pre_cmd continues by that URL; otherwise, when the caller asks to
    // continue, the request's variables are saved and the page gets the saved job's id.
    if (MCGI_VarStrGet("pre_cmd", 0)) {
        OML_VarbAppend(h, "$if_cont", OML_TYPE_COND, 1);
    } else if (cont) {
        OML_VarbAppend(h, "$if_cont", OML_TYPE_COND, 1);
        const char *job = MCGI_VarSaveFile(0);
        OML_StrSet(h, "$job_id", job ? job : "");
    } else {
        OML_VarbAppend(h, "$if_cont", OML_TYPE_COND, 2);
    }
    SetReturnURL(h);
    // A job_id the request itself carries is set after the saved one.
    if (const char *job = MCGI_VarStrGet("job_id", 0)) OML_StrSet(h, "$job_id", job);

    SetCaptchaAndSecondStep(h);
    OML_Execute(h, stdout);
    fflush(stdout);
    OML_Close(h);
}

// Uses no header mode, no default page variables and no captcha, key or token; the hint is offered
// only on code 1 for a known user, and the request is saved for resuming only on codes 3 to 5 with
// a known user and no pre_cmd.
extern "C" void ZEL_show_error(int code) {
    if (code == 119) code = 2;
    PageBase b = Base(code);
    OML_HANDLE *h = OpenPage(b.tmpl, OML_MODE_FILE, kOldVars);
    SetCommon(h, b, code);
    OML_VarbAppend(h, "$ifhint", OML_TYPE_COND, session.user_addr[0] && code == 1 ? 1 : 2);
    if (MCGI_VarStrGet("pre_cmd", 0)) {
        OML_VarbAppend(h, "$ifcookie", OML_TYPE_COND, 1);
    } else {
        OML_VarbAppend(h, "$ifcookie", OML_TYPE_COND, 2);
        if (session.user_addr[0] && code >= 3 && code <= 5) {
            const char *job = MCGI_VarSaveFile(0);
            OML_StrSet(h, "$job_id", job ? job : "");
        }
    }
    SetReturnURL(h);
    if (const char *job = MCGI_VarStrGet("job_id", 0)) OML_StrSet(h, "$job_id", job);
    OML_Execute(h, stdout);
    fflush(stdout);
    OML_Close(h);
}
