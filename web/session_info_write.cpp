// ML_SessInfoWrite: the web session of a login made inside the chain (the
// gateway login's password module) and its cookie, and the note of that
// session which lets a refused access check take it back.
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"
#include "tarnwick_web.h"
#include "web/login_session.h"

namespace {

struct LoginSession {
    char user[512];
    char key[256];
    // The password file's times before the login marked it, to be put back
    // when the login is refused: a refused login is no last login.
    bool have_times;
    struct timespec times[2];
};
LoginSession g_made;

bool PasswdPath(const char *user, char (&path)[TW_PATH_MAX]) {
    return tw::UserFilePath(user, tw::layout::kPasswd, path, sizeof path);
}

}  // namespace

namespace tw::web {

void WatchLoginSession() { memset(&g_made, 0, sizeof g_made); }

void NoteLoginSession(const char *user, const char *key) {
    if (!tw::CopyText(g_made.user, user) || !tw::CopyText(g_made.key, key)) {
        WatchLoginSession();
        return;
    }
    char path[TW_PATH_MAX];
    struct stat st;
    g_made.have_times = PasswdPath(user, path) && stat(path, &st) == 0;
    if (g_made.have_times) {
        g_made.times[0] = st.st_atim;
        g_made.times[1] = st.st_mtim;
    }
}

void DropLoginSession() {
    if (g_made.key[0]) {
        MUSER_SessClear(g_made.user, g_made.key);
        if (strcmp(session.sess_key, g_made.key) == 0) session.sess_key[0] = '\0';
        char path[TW_PATH_MAX];
        if (g_made.have_times && PasswdPath(g_made.user, path)) utimensat(AT_FDCWD, path, g_made.times, 0);
    }
    WatchLoginSession();
}

}  // namespace tw::web

extern "C" int ML_SessInfoWrite(const char *user, const char *host, const char *cookie_domain) {
    const char *key = MUSER_SessCreateTS(user, MUSER_SESS_MULTI, cookie_domain, host, nullptr);
    if (!key || !*key) return 0;
    tw::CopyText(session.sess_key, key);
    tw::web::NoteLoginSession(user, key);
    TouchPass(user);
    // A session whose cookie cannot be sent is of no use to the browser and
    // must not stay valid behind its back.
    if (MCGI_CookieSet("key", key, "/", cookie_domain, 0) != 0) {
        tw::web::DropLoginSession();
        return 0;
    }
    return 1;
}
