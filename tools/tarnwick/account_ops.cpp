// Account creation and removal on the account primitives: the home and the
// password file, and on failure the home removed again; removal takes the
// user-database entry and the home tree.
#include "tools/tarnwick/account_ops.h"

#include <cstdint>

#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"

namespace twcli {

int CreateAccount(const char *uid, const char *password, int level) {
    if (user_exist(uid) != 0) return 1;
    char user[256], domain[256];
    if (GetIDDomain(uid, user, domain) != 0) snprintf(domain, sizeof domain, "%s", GINI->MYDOMAIN);
    char home[TW_PATH_MAX];
    MakeDomainDir(domain, nullptr);
    if (MakeUserHome(uid, home) != 0) return 3;
    if (CreatePass(uid, password, 0, static_cast<uint8_t>(level)) != 0) {
        if (MFILE_DirRemove(home) != 0) LOG_FileLine(TW_ErrorLog(), "tarnwick: cannot undo the home %s", home);
        return 3;
    }
    return 0;
}

int RemoveAccount(const char *uid) {
    if (user_exist(uid) == 0) return 0;
    // An account need not have a user-database entry: its absence is fine.
    delAllUserInfo(uid);
    return MFILE_DirRemove(user_home(uid)) == 0 ? 1 : -1;
}

}  // namespace twcli
