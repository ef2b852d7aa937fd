// Shared pieces of the `tarnwick` admin command (see cli.h).
#include "tools/tarnwick/cli.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"

namespace twcli {

int Fail(const char *what, const char *fmt, ...) {
    fprintf(stderr, "tarnwick %s: ", what);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    // The newline is added here, so callers' formats carry none.
    fputc('\n', stderr);
    return kFail;
}

int Usage(const Command &cmd) {
    fputs(cmd.usage, stderr);
    return kUsage;
}

bool Attach(const char *what) {
    if (StartIni() < 0) {
        Fail(what, "cannot attach the configuration segment (root %s)", TW_Root());
        return false;
    }
    // Without a configuration every ID would read as refused and every
    // domain as unknown: say what is missing instead.
    if (!GINI->loaded) {
        Fail(what, "no configuration loaded from %s/etc/tarnwick.conf (lay out the root with: tarnwick init)",
             TW_Root());
        return false;
    }
    return true;
}

bool UserIDAccepted(const char *what, const char *uid) {
    if (TW_UserIDCheck(uid) == 0) return true;
    Fail(what, "user ID refused: it cannot name an account");
    return false;
}

bool UserExists(const char *what, const char *uid) {
    // The ID check runs first, so a refused ID never reaches user_exist and gets "refused" rather
    // than "no such user".
    if (!UserIDAccepted(what, uid)) return false;
    if (user_exist(uid) != 0) return true;
    Fail(what, "no such user: %s", uid);
    return false;
}

bool ReadSecretLine(std::string &out) {
    out.clear();
    int c;
    while ((c = getchar()) != EOF && c != '\n') out.push_back(static_cast<char>(c));
    // Only one trailing carriage return is dropped: a CRLF line end yields the bare secret.
    if (!out.empty() && out.back() == '\r') out.pop_back();
    // An empty line fails just like end of input, so an empty password is never returned as read.
    return !out.empty();
}

bool ParseCount(const char *text, int *out) {
    if (!text || !*text) return false;
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    // The *end test refuses trailing text ("12x"); the sign test refuses "+5" and "-0", which
    // strtol would accept; the bound keeps the cast to int in range. "007" gives 7.
    if (*end || v < 0 || v > 1000000000L || text[0] == '-' || text[0] == '+') return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace twcli
