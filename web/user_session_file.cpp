// Access to a user's ".sessions" file shared by the store's operations:
// the user check, opening under the whole-file lock, reading and writing
// records, and the two searches' common pieces.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/host/locked_file.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"
#include "tarnwick_web.h"
#include "web/user_session_internal.h"

namespace tw::web {

namespace {

constexpr int64_t kPurgeGrace = 86400;  // a dead record stays one more day

bool HeadMatches(const WebSessionRecord &rec, const char *key, size_t n) {
    return strnlen(key, n) == n && memcmp(rec.key_prefix, key, n) == 0;
}

}  // namespace

// Argument and user checks shared by every operation: 0, 1 or 4 (logged
// as "<fn>-- user not exist(user)").
int CheckUser(const char *fn, const char *user, SessFile &f) {
    if (!user || !*user) return MUSER_SESS_BADARG;
    const char *home = nullptr;
    if (TW_UserIDCheck(user) == 0 && user_exist(user) != 0) home = user_home(user);
    if (!home || !*home) {
        LOG_FileLine(TW_ErrorLog(), "%s-- user not exist(%s)", fn, user);
        return MUSER_SESS_NOUSER;
    }
    snprintf(f.path, sizeof f.path, "%s/.sessions", home);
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

// All whole records of the file (trailing partial bytes are ignored).
// false on a read error.
bool ReadRecords(int fd, std::vector<WebSessionRecord> &out, bool *marked) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    ssize_t got = bytes.empty() ? 0 : tw::PReadFull(fd, bytes.data(), bytes.size(), 0);
    if (got < 0) return false;
    bytes.resize(static_cast<size_t>(got));
    if (marked) *marked = bytes.size() >= kHeaderSize && Mark(bytes.data()) == MUSER_SESS_FILE_MARK;
    out.clear();
    if (bytes.size() < kHeaderSize) return true;
    size_t n = (bytes.size() - kHeaderSize) / kRecordSize;
    out.resize(n);
    for (size_t i = 0; i < n; ++i) DecodeRecord(bytes.data() + kHeaderSize + i * kRecordSize, out[i]);
    return true;
}

bool WriteRecordAt(int fd, const WebSessionRecord &rec, size_t index) {
    uint8_t buf[kRecordSize];
    EncodeRecord(rec, buf);
    return tw::PWriteAll(fd, buf, sizeof buf, static_cast<off_t>(kHeaderSize + index * kRecordSize));
}

// Rewrites the whole file from offset 0 and cuts it to its new length.
bool WriteAllRecords(int fd, const std::vector<WebSessionRecord> &recs) {
    std::vector<uint8_t> bytes(kHeaderSize + recs.size() * kRecordSize);
    bytes[0] = MUSER_SESS_FILE_MARK & 0xFF;
    bytes[1] = MUSER_SESS_FILE_MARK >> 8;
    for (size_t i = 0; i < recs.size(); ++i) EncodeRecord(recs[i], bytes.data() + kHeaderSize + i * kRecordSize);
    return tw::PWriteAll(fd, bytes.data(), bytes.size(), 0) && ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
}

// The search of every operation but the check: a used slot whose head
// agrees with the key in its first 8 characters.
int FindByHead8(const std::vector<WebSessionRecord> &recs, const char *key) {
    for (size_t i = 0; i < recs.size(); ++i)
        if (recs[i].last_access != 0 && HeadMatches(recs[i], key, 8)) return static_cast<int>(i);
    return -1;
}

bool DueForPurge(const WebSessionRecord &rec, int64_t now) {
    return now - static_cast<int64_t>(rec.last_access) >
           static_cast<int64_t>(SnapshotTimeout(rec.pref_snapshot)) + kPurgeGrace;
}

// Reads every record of the user's file under the given lock for the
// operations that search by the 8-character head. Returns a status; on 0
// `at` is the matching record's index.
int OpenAndFind(const char *fn, const SessFile &f, const char *key, bool write, Locked &file,
                std::vector<WebSessionRecord> &recs, int &at, bool *marked) {
    off_t size = 0;
    file.fd = OpenLocked(f.path, write, false, &size);
    if (!file.fd) {
        if (errno == ENOENT) return MUSER_SESS_NOTFOUND;
        LOG_FileLine(TW_ErrorLog(), "%s--Open file (%s) error:%d", fn, f.path, errno);
        return MUSER_SESS_IOERR;
    }
    // A file without a whole record holds no session (and is not rewritten).
    if (size < static_cast<off_t>(kHeaderSize + kRecordSize)) {
        MFILE_Lock(file.fd.get(), MFILE_LOCK_UN);
        file.fd = tw::UniqueFd();
        return MUSER_SESS_NOTFOUND;
    }
    if (!ReadRecords(file.fd.get(), recs, marked)) {
        LOG_FileLine(TW_ErrorLog(), "%s--Read file (%s) error:%d", fn, f.path, errno);
        return MUSER_SESS_IOERR;
    }
    at = FindByHead8(recs, key);
    return at < 0 ? MUSER_SESS_NOTFOUND : MUSER_SESS_OK;
}

}  // namespace tw::web
