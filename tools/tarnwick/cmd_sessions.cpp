// `tarnwick sessions`: a user's web sessions listed (never their keys), a
// session started for the user, or one ended by its key. Keys are read from
// standard input: on the command line every user of the host sees them.
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tarnwick_foundation.h"
#include "tarnwick_web.h"
#include "tools/tarnwick/cli.h"

namespace twcli {
namespace {

constexpr char kWhat[] = "sessions";

// The stored client form: IPv4 in network order; 240.0.0.0/4 marks the key
// of an IPv6 prefix, which has no address to show.
std::string ClientText(uint32_t stored) {
    if (stored == 0) return "-";
    const auto *b = reinterpret_cast<const uint8_t *>(&stored);
    if ((b[0] & 0xF0) == 0xF0) return "ipv6";
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &stored, text, sizeof text) ? text : "-";
}

int List(const char *uid) {
    MUSER_SessInfo *list = nullptr;
    int count = 0;
    int rc = MUSER_SessList(uid, &list, &count);
    if (rc != MUSER_SESS_OK) return Fail(kWhat, "cannot read the sessions of %s (%d)", uid, rc);
    printf("# %d sessions\n", count);
    for (int i = 0; i < count; ++i) {
        const MUSER_SessInfo &s = list[i];
        char when[32];
        time_t t = s.last_access;
        struct tm tm;
        strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", gmtime_r(&t, &tm));
        const char *state = s.invalidated ? "invalidated" : s.expired ? "expired" : "active";
        printf("%s\t%s\t%s\t%s\n", when, ClientText(s.client_ip).c_str(), s.domain[0] ? s.domain : "-", state);
    }
    free(list);
    return kOk;
}

int Start(const char *uid) {
    session_init();
    const char *key = MUSER_SessCreate(uid, MUSER_SESS_MULTI);
    if (!key) return Fail(kWhat, "cannot start a session for %s", uid);
    puts(key);
    return kOk;
}

int End(const char *uid) {
    std::string key;
    if (!ReadSecretLine(key)) return Fail(kWhat, "no session key on standard input");
    int rc = MUSER_SessClear(uid, key.c_str());
    if (rc == MUSER_SESS_NOTFOUND) return Fail(kWhat, "no such session of %s", uid);
    if (rc != MUSER_SESS_OK) return Fail(kWhat, "cannot end the session of %s (%d)", uid, rc);
    printf("session of %s ended\n", uid);
    return kOk;
}

int Run(int argc, char **argv) {
    bool start = argc == 3 && !strcmp(argv[2], "--new");
    bool end = argc == 3 && !strcmp(argv[2], "--end");
    if (argc != 2 && !start && !end) return Usage(kSessionsCommand);
    const char *uid = argv[1];
    if (!Attach(kWhat) || !UserExists(kWhat, uid)) return kFail;
    if (start) return Start(uid);
    if (end) return End(uid);
    return List(uid);
}

}  // namespace

const Command kSessionsCommand = {
    "sessions", "list, start or end a user's web sessions",
    "usage: tarnwick sessions USER            list: \"# N sessions\", then per session\n"
    "                                         last access (UTC), client, domain, state\n"
    "                                         (active, expired, invalidated), tab-separated\n"
    "       tarnwick sessions USER --new      start a session; prints its key\n"
    "       tarnwick sessions USER --end      end the session whose key is on standard input\n"
    "Keys are never listed, and never taken from the command line.\n"
    "Exit status: 0 success, 1 refused ID, no such user or session, failure, 2 usage.\n",
    Run,
};

}  // namespace twcli
