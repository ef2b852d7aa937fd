// Access to a user's ".sessions" file shared by the store's operations:
// the user check, opening under the whole-file lock, writing one record in
// place and loading a record's domain into the context. These are on the
// path of every page request's check, so they use no heap; reading every
// record and the search by key are in user_session_scan.cpp.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/host/io.h"
#include "foundation/storage_layout.h"
#include "foundation/host/locked_file.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"
#include "tarnwick_web.h"
#include "web/user_session_internal.h"

namespace tw::web {

namespace {

constexpr int64_t kPurgeGrace = 86400;  // a dead record stays one more day

}  // namespace

// Argument and user checks shared by every operation: 0, 1 or 4 (logged
// as "<fn>-- user not exist(user)").
int CheckUser(const char *fn, const char *user, SessFile &f) {
    if (!user || !*user) return MUSER_SESS_BADARG;
    if (user_exist(user) == 0 || !tw::UserFilePath(user, tw::layout::kSessions, f.path, sizeof f.path)) {
        LOG_FileLine(TW_ErrorLog(), "%s-- user not exist(%s)", fn, user);
        return MUSER_SESS_NOUSER;
    }
    return MUSER_SESS_OK;
}

off_t FileSize(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 ? st.st_size : -1;
}

bool HoldsRecord(const char *path) { return FileSize(path) >= static_cast<off_t>(kHeaderSize + kRecordSize); }

// Opens and locks path through tw::LockedFile (reopening when the file was
// replaced meanwhile, so that nothing is written into an unlinked file) and
// hands the descriptor over with its lock held.
tw::UniqueFd OpenLocked(const char *path, bool write, bool create, off_t *size) {
    tw::LockedFile file;
    int flags = (write ? O_RDWR : O_RDONLY) | (create ? O_CREAT : 0);
    if (!file.open(path, flags, 0600, write ? MFILE_LOCK_EX : MFILE_LOCK_SH)) return tw::UniqueFd();
    if (size) *size = file.st().st_size;
    return tw::UniqueFd(file.release());
}

bool WriteRecordAt(int fd, const WebSessionRecord &rec, size_t index) {
    uint8_t buf[kRecordSize];
    EncodeRecord(rec, buf);
    return tw::PWriteAll(fd, buf, sizeof buf, static_cast<off_t>(kHeaderSize + index * kRecordSize));
}

void CopyDomainToContext(const WebSessionRecord &rec) {
    size_t n = strnlen(rec.domain, sizeof rec.domain);
    memcpy(session.cookie_domain, rec.domain, n);
    session.cookie_domain[n] = '\0';
}

bool DueForPurge(const WebSessionRecord &rec, int64_t now) {
    return now - static_cast<int64_t>(rec.last_access) >
           static_cast<int64_t>(SnapshotTimeout(rec.pref_snapshot)) + kPurgeGrace;
}

}  // namespace tw::web
