// Removing an account: its user database and application entries, the
// agent's query files of the user, then the home tree, and the
// registration log line once the home is gone.
#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "foundation/storage_layout.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"
#include "tarnwick_mailstore.h"

namespace {

void RemoveAgentFile(char kind, const char *uid) {
    char rel[TW_PATH_MAX], path[TW_PATH_MAX];
    snprintf(rel, sizeof rel, "%s/%c/%c_%s", tw::layout::kAgentQueryDir, uid[0], kind, uid);
    if (TW_Path(path, sizeof path, rel) > 0) unlink(path);  // an absent file is no error
}

}  // namespace

extern "C" int user_remove(const char *uid) {
    if (!uid || !*uid || TW_UserIDCheck(uid) != 0 || user_exist(uid) == 0) return 0;
    delAllUserInfo(uid);
    delApplyUser(uid);
    RemoveAgentFile('N', uid);
    RemoveAgentFile('Q', uid);
    char home[TW_PATH_MAX];
    snprintf(home, sizeof home, "%s", user_home(uid));
    if (!home[0] || MFILE_DirRemove(home) != 0) {
        LOG_FileLine(TW_ErrorLog(), "user_remove() call MFILE_DirRemove failed(%d)", errno);
        return -1;
    }
    log_userreg("[DELETE]", uid);
    return 1;
}
