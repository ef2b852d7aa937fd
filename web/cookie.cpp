// The per-user cookie file ".key" in the home directory: one cookie text
// "level$extra$<rand><rand>.first:second:user", its modification time
// being its last use.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "foundation/host/io.h"
#include "foundation/host/secret_text.h"
#include "foundation/host/text.h"
#include "foundation/host/unique_fd.h"
#include "foundation/storage_layout.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"
#include "tarnwick_web.h"

namespace {

// Returned by GenCookie and overwritten by each call, so a caller copies the text before calling
// again; a cookie that would not fit in 512 bytes is left empty.
char g_cookie[512];
// ReadCookie's result: at most 256 bytes of the file plus a terminator, overwritten by the next
// ReadCookie or CheckCookie.
char g_read[257];

bool KeyPath(const char *user, char *out, size_t size) {
    return user && *user && tw::UserFilePath(user, tw::layout::kCookieKey, out, size);
}

}  // namespace

extern "C" {

// Each random number is padded to at least six places: level 3, extra 0, randoms 12 and 345678
// with "a", "b", "alice" give "3$0$    12345678.a:b:alice". An empty result means no user, no
// random bytes or no password record.
char *GenCookie(const char *user, const char *first, const char *second) {
    // Never hand back an earlier user's cookie.
    g_cookie[0] = '\0';
    if (!user || !*user) return g_cookie;
    uint32_t r[2];
    if (TW_Random(r, sizeof r) != 0) return g_cookie;
    PasswordRecord pw;
    memset(&pw, 0, sizeof pw);
    if (ReadPass(user, &pw) != 0) return g_cookie;
    int n = snprintf(g_cookie, sizeof g_cookie, "%d$%d$%6u%6u.%s:%s:%s", static_cast<int>(pw.level),
                     static_cast<int>(pw.extra_quota), r[0], r[1], first ? first : "", second ? second : "", user);
    if (n < 0 || static_cast<size_t>(n) >= sizeof g_cookie) g_cookie[0] = '\0';
    return g_cookie;
}

// Returns 1 only when text follows the second colon after the first dot; level and extra are
// written even when a colon is missing. A cookie without both leading numbers reads as level 1 and
// extra 0; first and second are copied with size 256, user with 512.
int CookieParse(const char *cookie, int *level, int *extra, char *user, char *first, char *second) {
    if (!cookie) return 0;
    const char *dot = strchr(cookie, '.');
    if (!dot) return 0;
    int lv = 0, ex = 0;
    if (sscanf(cookie, "%d$%d$", &lv, &ex) != 2) lv = 1;
    if (level) *level = lv;
    if (extra) *extra = ex;
    const char *c1 = strchr(dot + 1, ':');
    if (!c1) return 0;
    const char *c2 = strchr(c1 + 1, ':');
    if (!c2) return 0;
    tw::CopyText(first, 256, std::string_view(dot + 1, static_cast<size_t>(c1 - dot - 1)));
    tw::CopyText(second, 256, std::string_view(c1 + 1, static_cast<size_t>(c2 - c1 - 1)));
    tw::CopyText(user, 512, c2 + 1);
    return c2[1] ? 1 : 0;
}

// Truncates and rewrites in place, which also sets the modification time, the cookie's last use,
// to now; mode 0600 applies only when the file is made, and a null text leaves an empty file.
int WriteCookie(const char *user, const char *text) {
    char path[TW_PATH_MAX + 16];
    if (!KeyPath(user, path, sizeof path)) return -1;
    tw::UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) {
        LOG_FileLine(TW_ErrorLog(), "writecookie open file %s(%s)", path, strerror(errno));
        return -1;
    }
    const char *t = text ? text : "";
    if (!tw::WriteAll(fd.get(), t, strlen(t)) || fd.close() != 0) return -1;
    return 0;
}

char *ReadCookie(const char *user, time_t *mtime) {
    char path[TW_PATH_MAX + 16];
    if (!KeyPath(user, path, sizeof path)) return nullptr;
    tw::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return nullptr;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return nullptr;
    ssize_t got = tw::PReadFull(fd.get(), g_read, 256, 0);
    if (got <= 0) return nullptr;
    g_read[got] = '\0';
    if (mtime) *mtime = st.st_mtime;
    return g_read;
}

// 3 when no cookie is stored (no file, an empty one, or a read error), 0 when the texts match, 1
// otherwise, a null cookie included; mtime is set whenever a cookie was read.
int CheckCookie(const char *user, const char *cookie, time_t *mtime) {
    const char *stored = ReadCookie(user, mtime);
    if (!stored) return 3;
    return (cookie && tw::SecretEqual(std::string_view(stored), std::string_view(cookie))) ? 0 : 1;
}

void TouchCookie(const char *user) {
    char path[TW_PATH_MAX + 16];
    if (KeyPath(user, path, sizeof path)) utimes(path, nullptr);
}

int ClearCookie(const char *user) {
    char path[TW_PATH_MAX + 16];
    if (!KeyPath(user, path, sizeof path)) return -1;
    // A file already gone is what was asked for.
    if (unlink(path) != 0 && errno != ENOENT) {
        LOG_FileLine(TW_ErrorLog(), "clearcookie unlink file %s(%s)", path, strerror(errno));
        return -1;
    }
    return 0;
}

}  // extern "C"
