// twsession: web sessions of an installation's users.
//   twsession create <uid>          start a session, print its key
//   twsession check <uid> <key>     check a key (0 valid, 3 unknown, 5 expired, 6 invalidated, ...)
//   twsession clear <uid> <key>     end a session
#include <cstdio>
#include <cstring>

#include "tarnwick_foundation.h"
#include "tarnwick_web.h"

namespace {

int Usage() {
    fputs("usage: twsession create <uid> | check <uid> <key> | clear <uid> <key>\n", stderr);
    return 2;
}

const char *StatusText(int rc) {
    switch (rc) {
    case MUSER_SESS_OK: return "valid";
    case MUSER_SESS_NOTFOUND: return "unknown key";
    case MUSER_SESS_NOUSER: return "no such user";
    case MUSER_SESS_EXPIRED: return "expired";
    case MUSER_SESS_INVALID: return "invalidated (cleared, or replaced by a later login)";
    case MUSER_SESS_BADVERSION: return "session file of an old version";
    default: return "error";
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return Usage();
    session_init();
    const char *cmd = argv[1];
    const char *uid = argv[2];
    if (!strcmp(cmd, "create") && argc == 3) {
        const char *key = MUSER_SessCreate(uid, 0);
        if (!key) {
            fprintf(stderr, "twsession: cannot create a session for %s\n", uid);
            return 1;
        }
        puts(key);
        return 0;
    }
    if (argc != 4) return Usage();
    if (!strcmp(cmd, "check")) {
        int rc = MUSER_SessCheck(uid, argv[3], 0);
        printf("%s: %s (%d)\n", uid, StatusText(rc), rc);
        return rc == MUSER_SESS_OK ? 0 : 1;
    }
    if (!strcmp(cmd, "clear")) {
        int rc = MUSER_SessClear(uid, argv[3]);
        printf("%s: session cleared (%d)\n", uid, rc);
        return rc == MUSER_SESS_OK ? 0 : 1;
    }
    return Usage();
}
