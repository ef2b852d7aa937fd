// Guessing session keys is counted like guessing passwords: every wrong key
// presented to a session check is counted per client address (the stored
// form of TW_ClientAddr), and a client that reaches the login lock-out's
// count within its window is refused session checks for its lock time.
//
// Files, all in tw::layout::kKeyGuessDir under the root, named by the stored address as
// eight hex digits (never by anything the request wrote):
//   <hex>         the count: 16 bytes, little-endian: int64 start of the
//                 counting window, uint32 wrong keys since then, 4 zero
//                 bytes; changed under its exclusive lock;
//   <hex>.locked  the marker, empty; its modification time is the start of
//                 the lock-out, so a check needs one stat() only.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/host/clock.h"
#include "foundation/host/io.h"
#include "foundation/host/le_bytes.h"
#include "foundation/host/secret_text.h"
#include "foundation/host/unique_fd.h"
#include "foundation/layout.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"
#include "web/client_addr.h"
#include "web/session_key_guard.h"
#include "web/user_session_internal.h"

namespace tw::web {

namespace {

// Directory of the counts and markers, under the root's "tmp".
constexpr size_t kCountSize = 16;

struct Limits {
    int64_t lock = 0, window = 0;
    uint32_t retries = 0;
};

// The login lock-out's settings (minutes, a count); false when any is 0,
// which turns this lock-out off as it does the login one.
bool LimitsNow(Limits &l) {
    if (!GINI || GINI->LOGIN_LOCK_TIME <= 0 || GINI->LOGIN_CHECK_TIME <= 0 || GINI->LOGIN_RETRY_TIMES <= 0)
        return false;
    l.lock = int64_t{GINI->LOGIN_LOCK_TIME} * 60;
    l.window = int64_t{GINI->LOGIN_CHECK_TIME} * 60;
    l.retries = static_cast<uint32_t>(GINI->LOGIN_RETRY_TIMES);
    return true;
}

// "<root>/tmp/keyguess/<hex><suffix>".
bool GuardPath(uint32_t client, const char *suffix, char *out, size_t size) {
    char rel[64];
    snprintf(rel, sizeof rel, "%s/%08x%s", tw::layout::kKeyGuessDir, ntohl(client), suffix);
    return TW_Path(out, size, rel) >= 0;
}

// Writes the marker with the lock-out's start as its modification time.
bool StartLockout(uint32_t client, int64_t now) {
    char path[TW_PATH_MAX];
    if (!GuardPath(client, ".locked", path, sizeof path)) return false;
    tw::UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return false;
    struct timespec times[2] = {{static_cast<time_t>(now), 0}, {static_cast<time_t>(now), 0}};
    return futimens(fd.get(), times) == 0;
}

}  // namespace

bool KeyChecksLocked(uint32_t client) {
    Limits l;
    if (client == 0 || !LimitsNow(l)) return false;
    char path[TW_PATH_MAX];
    struct stat st;
    if (!GuardPath(client, ".locked", path, sizeof path) || stat(path, &st) != 0) return false;
    return tw::Now() <= static_cast<int64_t>(st.st_mtime) + l.lock;
}

void NoteWrongKey(uint32_t client, const char *user, const char *key) {
    char masked[256];
    tw::MaskSecret(key, masked, sizeof masked);
    IpTextBuf addr = StoredText(client);
    LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--wrong session key(%s/%s:%s)", user, addr.s, masked);
    Limits l;
    if (client == 0 || !LimitsNow(l)) return;

    char path[TW_PATH_MAX];
    if (!tw::MakeDirPath(TW_Root(), tw::layout::kKeyGuessDir, 0700) || !GuardPath(client, "", path, sizeof path))
        return;
    tw::UniqueFd fd(::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--Open file (%s) error:%d", path, errno);
        return;
    }
    tw::FileLock lock(fd.get(), MFILE_LOCK_EX);
    if (!lock.held()) return;
    uint8_t rec[kCountSize] = {};
    if (tw::PReadFull(fd.get(), rec, sizeof rec, 0) < 0) return;
    int64_t start = static_cast<int64_t>(tw::LoadLE32(rec) | uint64_t{tw::LoadLE32(rec + 4)} << 32);
    uint32_t count = tw::LoadLE32(rec + 8);
    int64_t now = tw::Now();
    // A new window begins with the first wrong key after the last one ended.
    if (count == 0 || now < start || now - start > l.window) {
        start = now;
        count = 0;
    }
    if (count < UINT32_MAX) ++count;
    tw::StoreLE32(rec, static_cast<uint32_t>(static_cast<uint64_t>(start)));
    tw::StoreLE32(rec + 4, static_cast<uint32_t>(static_cast<uint64_t>(start) >> 32));
    tw::StoreLE32(rec + 8, count);
    if (!tw::PWriteAll(fd.get(), rec, sizeof rec, 0)) {
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--Write file (%s) error:%d", path, errno);
        return;
    }
    if (count == l.retries || (count > l.retries && !KeyChecksLocked(client))) {
        if (StartLockout(client, now))
            LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--session checks locked(%s/%s)", user, addr.s);
        else
            LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--lock-out marker (%s) error:%d", path, errno);
    }
}

}  // namespace tw::web
