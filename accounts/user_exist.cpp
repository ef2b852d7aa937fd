// Account existence: an account exists when its password file does, and is
// suspended while that file carries the set-user-ID bit.
#include <cstdio>
#include <sys/stat.h>

#include "foundation/storage_layout.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"

extern "C" int user_exist(const char *uid) {
    if (!uid || !*uid) return 0;
    char path[TW_PATH_MAX];
    if (!tw::UserFilePath(uid, tw::layout::kPasswd, path, sizeof path)) return 0;
    struct stat st;
    if (stat(path, &st) != 0) return 0;
    return (st.st_mode & S_ISUID) ? 2 : 1;
}

extern "C" int user_homesrv(const char *uid, char *out) {
    if (!out || user_exist(uid) == 0) return 0;
    snprintf(out, sizeof GINI->MYHOSTNAME, "%s", GINI ? GINI->MYHOSTNAME : "");
    return 1;
}
