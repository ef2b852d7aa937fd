// Internal pieces of the session store shared by its source files (the
// record layout and codec are in session_format.h): access to the session
// file and the snapshot's time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <vector>

#include "foundation/host/unique_fd.h"
#include "tarnwick_foundation.h"

#include "tarnwick_web.h"
#include "web/session_format.h"

namespace tw::web {

// The stored head of a key: "$", 8 hex digits (32 random bits), ".".
constexpr size_t kKeyHeadSize = sizeof(WebSessionRecord::key_prefix);

// The session file of one user: "<home>/.sessions".
struct SessFile {
    char path[TW_PATH_MAX + 16];
};

// Argument and user checks shared by every operation: 0, 1 or 4 (logged
// as "<fn>-- user not exist(user)"); fills f on 0.
int CheckUser(const char *fn, const char *user, SessFile &f);
// Size of path, -1 when it cannot be examined.
off_t FileSize(const char *path);
// True when path holds the mark and at least one record.
bool HoldsRecord(const char *path);
// Opens path and takes the exclusive (write) or shared lock; reopens when
// the file was replaced meanwhile. *size (when given) receives the size of
// the file held.
tw::UniqueFd OpenLocked(const char *path, bool write, bool create, off_t *size = nullptr);

// The lock of an open session file, released before the descriptor closes.
struct Locked {
    tw::UniqueFd fd;
    ~Locked() {
        if (fd) MFILE_Lock(fd.get(), MFILE_LOCK_UN);
    }
};

// Copies the record's domain into the context's cookie_domain.
void CopyDomainToContext(const WebSessionRecord &rec);

// All whole records of the file; *marked tells whether it begins with the
// mark. false on a read error.
bool ReadRecords(int fd, std::vector<WebSessionRecord> &out, bool *marked);
bool WriteRecordAt(int fd, const WebSessionRecord &rec, size_t index);
// Replaces the whole file (mark and records) through a temporary file and
// rename; the caller holds the exclusive lock of the file being replaced.
bool WriteAllRecords(const SessFile &f, const std::vector<WebSessionRecord> &recs);
// Index of the first used record whose head is the key's whole head
// (compared in constant time), -1 when none.
int FindByKey(const std::vector<WebSessionRecord> &recs, const char *key);
// True when a record is older than its time-out plus one day.
bool DueForPurge(const WebSessionRecord &rec, int64_t now);
// Opens (locked), reads every record and searches key by its whole head;
// a status, with `at` the record's index on 0.
int OpenAndFind(const char *fn, const SessFile &f, const char *key, bool write, Locked &file,
                std::vector<WebSessionRecord> &recs, int &at, bool *marked = nullptr);

// The session time-out (seconds) stored in a snapshot; 0 when absent.
int32_t SnapshotTimeout(const char *snapshot);

// Current Unix time; tests may pin it (0 returns to the real clock).

// A new crumb: random and positive; 0 only when the kernel gives no
// random bytes (callers then fail).
int32_t NewCrumb();

}  // namespace tw::web
