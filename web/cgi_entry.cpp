// The entry of CGI pages that need a logged-in user: MCGI_EntryChk runs the
// program's session chain and loads the session into the context,
// MCGI_Entry sends the login page when it fails; user_login picks the entry
// or the login; MCGI_CrumbCheck compares the request's anti-forgery crumb.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"
#include "tarnwick_mpam.h"
#include "tarnwick_personal.h"
#include "tarnwick_web.h"
#include "web/cgi_pending.h"

namespace {

// The session chain's configuration: the file when it exists, else the
// built-in text. Null when the file exists but cannot be read.
const char *SessionConfig(int *len) {
    char path[TW_PATH_MAX];
    if (TW_Path(path, sizeof path, tw::layout::kCgiEntryPamConf) > 0 && access(path, F_OK) == 0) {
        char *text = nullptr;
        if (MSHM_FileRead(path, &text, len, 0) != 0 || !text) return nullptr;
        return text;
    }
    *len = static_cast<int>(strlen(g_szCGI_SESS_PAM_CONF));
    return g_szCGI_SESS_PAM_CONF;
}

// The option bits stored with the session of this request (its preference
// snapshot); 0 when there is no such session.
int SessionOptionBits() {
    if (!session.user_addr[0] || !session.sess_key[0]) return 0;
    WebSessionRecord rec;
    if (MUSER_SessGet(session.user_addr, session.sess_key, &rec) != MUSER_SESS_OK) return 0;
    PreferenceRecord pref;
    memset(&pref, 0, sizeof pref);
    MUSER_SessSnapshotDecode(rec.pref_snapshot, sizeof rec.pref_snapshot, &pref);
    return pref.lang_options;
}

}  // namespace

extern "C" {

int MCGI_EntryChk(MPAM_RESULT *result) {
    MAUTH_EnvSet(MAUTH_ENV_LOGFILE, TW_ErrorLog());
    int log_type = 3;
    MAUTH_EnvSet(MAUTH_ENV_LOGTYPE, &log_type);
    const char *program = g_Program[0] ? g_Program : "default";
    int len = 0;
    const char *text = SessionConfig(&len);
    MAUTH_HANDLE *h = nullptr;
    int rc = text ? MAUTH_InitByStr(&h, text, program, len) : MAUTH_CONFIG_ERR;
    if (rc != MAUTH_OK) {
        LOG_FileLine(TW_ErrorLog(), "MCGI_EntryChk -- Init MPAM error (%d)", rc);
        return -1;
    }
    int verified = MAUTH_Verify(h);
    MPAM_RESULT res;
    memset(&res, 0, sizeof res);
    MAUTH_ResultInfoGet(h, &res);
    if (result) *result = res;
    if (verified == MAUTH_OK && res.flags[0]) {
        const char *user = nullptr;
        if (MAUTH_UserIDGet(h, &user) == MAUTH_OK && user) tw::CopyText(session.user_addr, user);
    }
    MAUTH_CredSet(h);
    MAUTH_Close(h);
    if (verified != MAUTH_OK) return -2;

    // The session that validated: its snapshot, level and crumb.
    if (session.sess_key[0])
        MUSER_SessLoad(session.user_addr, session.sess_key,
                       MUSER_SESS_LOADPREF | MUSER_SESS_LOADLEVEL | MUSER_SESS_LOADCRUMB);
    if (res.flags[0] && !tw::web::EstablishSession()) return -1;
    // The cookie carries the key that validated, never other text of the
    // header it came in.
    if (res.flags[1] && !session.url_key[0] && session.sess_key[0]) MUSER_SessCookieSet(session.sess_key);
    return 1;
}

int MCGI_Entry(int mode, const char *program) {
    MAUTH_ProgNameSet(program);
    session_init_cgi(mode <= 9 ? 1 : 0);
    MPAM_RESULT res;
    memset(&res, 0, sizeof res);
    int r = MCGI_EntryChk(&res);
    if (Preference.language[0]) TW_FormDirSet(TW_ListedLanguage(Preference.language));
    if (r != 1) {
        if (mode == 1) return 0;
        if (r == -1) {
            login_page_send("system", 8, 0);
            exit(-1);
        }
        login_page_send(res.module, res.return_value, 1);
        exit(res.return_value);
    }
    tw::web::SelectHeaderKind();
    tw::CopyText(session.login_addr, session.user_addr);
    tw::web::ContinuePending();
    return 1;
}

int user_login(int mode) {
    const char *user = MCGI_VarStrGet("USERID", 0);
    return user ? MCGI_Login(mode, nullptr) : MCGI_Entry(mode, nullptr);
}

int MCGI_CrumbCheck(int flags) {
    // Only the user's stored preferences, through the session's snapshot,
    // may turn the check off; a request cannot.
    if (SessionOptionBits() & TW_LANG_OPT_NO_CRUMB) return 1;
    int crumb = MCGI_VarIntGet("crumb", 0);
    int new_crumb = MCGI_VarIntGet("new_crumb", 0);
    if (new_crumb != 0) crumb = new_crumb;
    // A crumb of 0 is the value of a context without a session.
    if (crumb != 0 && crumb == session.crumb) return 1;
    // The forged request is not saved: it must not be replayed after login.
    if (!(flags & 1)) login_page_send("system", 14, 0);
    return 0;
}

}  // extern "C"
