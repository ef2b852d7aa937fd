// The password file ".passwd" of an account: reading through the
// per-process 60-second cache, rewriting it with its mode and suspension
// mark kept (WritePass), replacing it as a new file (UpdatePass2), building a new record with a
// fresh hash (CreatePass, UpdatePass) and marking the last login
// (TouchPass). Every write also refreshes the password copy in the domain's
// USER.DB and makes this process's cache entry for the user stale.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "accounts/password_format.h"
#include "foundation/host/clock.h"
#include "foundation/host/atomic_file.h"
#include "foundation/host/io.h"
#include "foundation/host/unique_fd.h"
#include "foundation/storage_layout.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"

namespace {

constexpr time_t kCacheSeconds = 60;

// One entry: the user it answers for (empty: nobody), its record and the
// time it was last refilled.
struct PassCache {
    char uid[256];
    PasswordRecord rec;
    time_t filled;
};
PassCache g_cache;

void InvalidateCache(const char *uid) {
    if (strcmp(g_cache.uid, uid) == 0) {
        g_cache.filled = 0;
        g_cache.uid[0] = '\0';
    }
}

bool PassPath(const char *uid, char *out, size_t size) {
    return tw::UserFilePath(uid, tw::layout::kPasswd, out, size);
}

// A new record holding a fresh hash of passwd; false when the hash cannot
// be made or does not fit the record.
bool BuildRecord(const char *passwd, uint32_t extra_quota, uint8_t level, PasswordRecord *rec) {
    memset(rec, 0, sizeof *rec);
    const char *hash = EncryptPass(passwd);
    if (!hash || strlen(hash) >= sizeof rec->crypted) return false;
    memcpy(rec->crypted, hash, strlen(hash));
    rec->extra_quota = extra_quota;
    rec->level = level;
    return true;
}

// Writes the record through a rewrite with the given mode rule. Once the
// new file is in place (even when its directory could not be synced, which
// is still reported) the cache and the USER.DB copy follow it.
int StoreRecord(const char *uid, const PasswordRecord *rec, const tw::AtomicFile::Options &opt) {
    if (!uid || !rec) return -1;
    char path[TW_PATH_MAX];
    if (!PassPath(uid, path, sizeof path)) return -1;
    uint8_t bytes[PASSWD_RECORD_SIZE];
    tw::accounts::EncodePasswordRecord(*rec, bytes);
    tw::AtomicFile file(path, 0600, opt);
    file.write(bytes, sizeof bytes);
    int rc = file.commit();
    if (!file.renamed()) return -1;
    InvalidateCache(uid);
    updateAllUserInfoPwd(uid, rec);
    return rc;
}

}  // namespace

extern "C" int ReadPass(const char *uid, PasswordRecord *rec) {
    if (!uid || !rec) {
        errno = EINVAL;
        return -1;
    }
    time_t now = static_cast<time_t>(tw::Now());
    if (g_cache.uid[0] && now >= g_cache.filled && now - g_cache.filled < kCacheSeconds &&
        strcmp(g_cache.uid, uid) == 0) {
        *rec = g_cache.rec;
        return 0;
    }
    g_cache.filled = now;
    g_cache.uid[0] = '\0';

    char path[TW_PATH_MAX];
    if (!PassPath(uid, path, sizeof path)) return -1;
    tw::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return -1;
    uint8_t bytes[PASSWD_RECORD_SIZE];
    tw::accounts::EncodePasswordRecord(*rec, bytes);  // a short read keeps the rest
    ssize_t got = tw::PReadFull(fd.get(), bytes, sizeof bytes, 0);
    int read_errno = errno;
    struct stat st;
    bool have_stat = fstat(fd.get(), &st) == 0;
    fd.reset();
    if (got < 0) {
        errno = read_errno;
        return -1;
    }
    tw::accounts::DecodePasswordRecord(bytes, rec);
    if (got != PASSWD_RECORD_SIZE) return 1;
    if (!have_stat || (st.st_mode & S_ISUID)) return 1;
    if (strlen(uid) < sizeof g_cache.uid) {
        memcpy(g_cache.uid, uid, strlen(uid) + 1);
        g_cache.rec = *rec;
    }
    return 0;
}

extern "C" int WritePass(const char *uid, const PasswordRecord *rec) {
    // A change of fields keeps the file's mode and the suspension mark
    // (set-user-ID), which only whoever set it clears.
    tw::AtomicFile::Options opt;
    opt.keep_bits = S_ISUID;
    return StoreRecord(uid, rec, opt);
}

extern "C" int UpdatePass2(const char *uid, const PasswordRecord *rec) {
    // A replacement is a new file: mode 0600, no suspension mark.
    tw::AtomicFile::Options opt;
    opt.caller_mode = true;
    return StoreRecord(uid, rec, opt);
}

extern "C" int CreatePass(const char *uid, const char *passwd, uint32_t extra_quota, uint8_t level) {
    PasswordRecord rec;
    if (!uid || TW_UserIDCheck(uid) != 0 || !BuildRecord(passwd, extra_quota, level, &rec)) return -1;
    return WritePass(uid, &rec);
}

extern "C" int UpdatePass(const char *uid, const char *passwd, uint32_t extra_quota, uint8_t level) {
    PasswordRecord rec;
    if (!uid || TW_UserIDCheck(uid) != 0 || !BuildRecord(passwd, extra_quota, level, &rec)) return -1;
    return UpdatePass2(uid, &rec);
}

extern "C" int TouchPass(const char *uid) {
    char path[TW_PATH_MAX];
    if (!uid || !PassPath(uid, path, sizeof path)) return -1;
    return utimensat(AT_FDCWD, path, nullptr, 0) == 0 ? 0 : -1;
}
