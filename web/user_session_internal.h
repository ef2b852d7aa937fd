// Internal pieces of the session store shared by its source files: the
// byte codec of a session record, access to the session file, the
// snapshot's time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <vector>

#include "foundation/host/unique_fd.h"
#include "tarnwick_foundation.h"

#include "tarnwick_web.h"

namespace tw::web {

constexpr size_t kRecordSize = MUSER_SESS_RECORD_SIZE;
constexpr size_t kHeaderSize = 2;

// Record <-> its 348 file bytes (little-endian, fixed offsets).
void EncodeRecord(const WebSessionRecord &rec, uint8_t out[kRecordSize]);
void DecodeRecord(const uint8_t in[kRecordSize], WebSessionRecord &rec);

// The two-byte mark at the start of a session file, as a 16-bit value.
inline uint16_t Mark(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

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

// All whole records of the file; *marked tells whether it begins with the
// mark. false on a read error.
bool ReadRecords(int fd, std::vector<WebSessionRecord> &out, bool *marked);
bool WriteRecordAt(int fd, const WebSessionRecord &rec, size_t index);
// Rewrites the whole file (mark and records) and cuts it to that length.
bool WriteAllRecords(int fd, const std::vector<WebSessionRecord> &recs);
// Index of the first used record whose head agrees with key in 8
// characters, -1 when none.
int FindByHead8(const std::vector<WebSessionRecord> &recs, const char *key);
// True when a record is older than its time-out plus one day.
bool DueForPurge(const WebSessionRecord &rec, int64_t now);
// Opens (locked), reads every record and searches key by its 8-character
// head; a status, with `at` the record's index on 0.
int OpenAndFind(const char *fn, const SessFile &f, const char *key, bool write, Locked &file,
                std::vector<WebSessionRecord> &recs, int &at, bool *marked = nullptr);

// The session time-out (seconds) stored in a snapshot; 0 when absent.
int32_t SnapshotTimeout(const char *snapshot);

// Current Unix time; tests may pin it (0 returns to the real clock).

// A new crumb: random and positive; 0 only when the kernel gives no
// random bytes (callers then fail).
int32_t NewCrumb();

}  // namespace tw::web
