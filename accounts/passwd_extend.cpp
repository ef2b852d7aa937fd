// The password history (".passwd_extend" in the home): a 512-byte header
// whose first word is the format version, then 512-byte records, newest
// first, each the time a password was set and its digest. Writers lock the
// file and replace it whole through a temporary file, so readers (who take
// no lock) see the old list or the new one.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "foundation/host/atomic_file.h"
#include "foundation/host/io.h"
#include "foundation/host/le_bytes.h"
#include "foundation/host/locked_file.h"
#include "foundation/host/unique_fd.h"
#include "foundation/storage_layout.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"

namespace {

constexpr size_t kRec = PWDEX_RECORD_SIZE;
constexpr uint32_t kVersion = 1;
static_assert(sizeof(PasswordHistoryRecord) == kRec);

bool HistoryPath(const char *uid, char *out, size_t size) {
    return uid && *uid && tw::UserFilePath(uid, tw::layout::kPasswdHistory, out, size);
}

// set_time is little-endian in the file.
void FromDisk(PasswordHistoryRecord *r) { r->set_time = tw::LoadLE32(reinterpret_cast<uint8_t *>(&r->set_time)); }

// All records of the open history file into a new array. A file shorter
// than its header is damaged: -99, so that nothing is added to it.
int ReadRecords(int fd, PasswordHistoryRecord **list, int *count) {
    *list = nullptr;
    *count = 0;
    struct stat st;
    if (fstat(fd, &st) != 0) return PWDEX_ERR_IO;
    if (st.st_size < static_cast<off_t>(kRec)) return PWDEX_ERR_MEMORY;
    off_t n = (st.st_size - static_cast<off_t>(kRec)) / static_cast<off_t>(kRec);
    if (n == 0) return 0;
    if (n > INT32_MAX / static_cast<off_t>(kRec)) return PWDEX_ERR_MEMORY;
    size_t bytes = static_cast<size_t>(n) * kRec;
    auto *buf = static_cast<PasswordHistoryRecord *>(malloc(bytes));
    if (!buf) return PWDEX_ERR_MEMORY;
    if (tw::PReadFull(fd, buf, bytes, static_cast<off_t>(kRec)) != static_cast<ssize_t>(bytes)) {
        free(buf);
        return PWDEX_ERR_SHORT;
    }
    for (off_t i = 0; i < n; ++i) FromDisk(&buf[i]);
    *list = buf;
    *count = static_cast<int>(n);
    return 0;
}

// Writes header and records to a new file that replaces the history. The
// header is the given one, else the old file's (old_fd, when it holds one
// whole), else a new one of the current version.
int WriteHistory(const char *path, int old_fd, const void *header, const PasswordHistoryRecord *recs, int count) {
    uint8_t head[kRec] = {};
    if (header)
        memcpy(head, header, kRec);
    else if (old_fd < 0 || tw::PReadFull(old_fd, head, kRec, 0) != static_cast<ssize_t>(kRec)) {
        memset(head, 0, kRec);
        tw::StoreLE32(head, kVersion);
    }
    tw::AtomicFile::Options opt;
    opt.caller_mode = true;  // digests of passwords: owner only, whatever the old mode
    tw::AtomicFile out(path, 0600, opt);
    if (!out.ok()) return PWDEX_ERR_OPEN;
    out.write(head, kRec);
    for (int i = 0; i < count; ++i) {
        PasswordHistoryRecord r = recs[i];
        tw::StoreLE32(reinterpret_cast<uint8_t *>(&r.set_time), recs[i].set_time);
        out.write(&r, kRec);
    }
    if (!out.ok()) return PWDEX_ERR_IO;
    return out.commit() == 0 ? 0 : PWDEX_ERR_RENAME;
}

// One 512-byte block of the history file (the header at 0) into buf,
// which is cleared unless the block was read whole.
int ReadBlock(const char *uid, void *buf, off_t at) {
    memset(buf, 0, kRec);
    char path[TW_PATH_MAX];
    if (!HistoryPath(uid, path, sizeof path)) return PWDEX_ERR_NULL;
    tw::UniqueFd fd(tw::OpenFile(path, O_RDONLY, 0));
    if (fd.get() < 0) return PWDEX_ERR_MISSING;
    if (tw::PReadFull(fd.get(), buf, kRec, at) != static_cast<ssize_t>(kRec)) {
        memset(buf, 0, kRec);
        return PWDEX_ERR_IO;
    }
    return 0;
}

// The history file opened read-write under the exclusive lock; false with
// errno ENOENT when there is none.
bool LockHistory(const char *path, tw::LockedFile *f) { return f->open(path, O_RDWR, 0, MFILE_LOCK_EX); }

}  // namespace

extern "C" {

int PWDEX_GetFilepath(const char *uid, char *out, int size) {
    if (!out || size <= 0) return PWDEX_ERR_NULL;
    out[0] = '\0';
    return HistoryPath(uid, out, static_cast<size_t>(size)) ? 0 : PWDEX_ERR_NULL;
}

int PWDEX_RecordGet(const char *uid, void *buf) {
    if (!buf) return PWDEX_ERR_NULL;
    return ReadBlock(uid, buf, 0);
}

int PWDEX_RecordSet(const char *uid, const void *buf) {
    char path[TW_PATH_MAX];
    if (!buf || !HistoryPath(uid, path, sizeof path)) return PWDEX_ERR_NULL;
    tw::LockedFile old;
    if (!LockHistory(path, &old)) return PWDEX_ERR_OPEN;
    PasswordHistoryRecord *list = nullptr;
    int count = 0;
    int rc = ReadRecords(old.fd(), &list, &count);
    if (rc == PWDEX_ERR_MEMORY && old.st().st_size < static_cast<off_t>(kRec)) rc = 0;  // header only, now whole
    if (rc == 0) rc = WriteHistory(path, old.fd(), buf, list, count);
    PWDEX_ExtRecordFreeList(&list, &count);
    return rc == PWDEX_ERR_SHORT ? PWDEX_ERR_IO : rc;
}

int PWDEX_ExtRecordGetList(const char *uid, PasswordHistoryRecord **list, int *count) {
    char path[TW_PATH_MAX];
    if (!list || !count) return PWDEX_ERR_NULL;
    *list = nullptr;
    *count = 0;
    if (!HistoryPath(uid, path, sizeof path)) return PWDEX_ERR_NULL;
    tw::UniqueFd fd(tw::OpenFile(path, O_RDONLY, 0));
    if (fd.get() < 0) return PWDEX_ERR_MISSING;
    return ReadRecords(fd.get(), list, count);
}

void PWDEX_ExtRecordFreeList(PasswordHistoryRecord **list, int *count) {
    if (list) {
        free(*list);
        *list = nullptr;
    }
    if (count) *count = 0;
}

int PWDEX_ExtRecordGetAt(const char *uid, PasswordHistoryRecord *buf, int index) {
    if (!buf) return PWDEX_ERR_NULL;
    if (index < 0) {
        memset(buf, 0, kRec);
        return PWDEX_ERR_IO;
    }
    int rc = ReadBlock(uid, buf, static_cast<off_t>(kRec) + static_cast<off_t>(kRec) * index);
    if (rc == 0) FromDisk(buf);
    return rc;
}

int PWDEX_ExtRecordSetList(const char *uid, const PasswordHistoryRecord *list, int count) {
    char path[TW_PATH_MAX];
    if (count < 0 || (count > 0 && !list) || !HistoryPath(uid, path, sizeof path)) return PWDEX_ERR_NULL;
    tw::LockedFile old;
    if (!LockHistory(path, &old) && errno != ENOENT) return PWDEX_ERR_OPEN;
    return WriteHistory(path, old.held() ? old.fd() : -1, nullptr, list, count);
}

int PWDEX_ExtRecordInsert(const char *uid, const PasswordHistoryRecord *rec, int maximum) {
    char path[TW_PATH_MAX];
    if (!rec || maximum < 1 || !HistoryPath(uid, path, sizeof path)) return PWDEX_ERR_NULL;
    // Read and rewrite under one lock, so two inserts both end up in the list.
    tw::LockedFile old;
    if (!LockHistory(path, &old) && errno != ENOENT) return PWDEX_ERR_OPEN;
    PasswordHistoryRecord *list = nullptr;
    int count = 0;
    if (old.held()) {
        int rc = ReadRecords(old.fd(), &list, &count);
        if (rc != 0) return rc;
    }
    int keep = count + 1 < maximum ? count + 1 : maximum;
    auto *next = static_cast<PasswordHistoryRecord *>(malloc(static_cast<size_t>(keep) * kRec));
    if (!next) {
        PWDEX_ExtRecordFreeList(&list, &count);
        return PWDEX_ERR_MEMORY;
    }
    next[0] = *rec;
    if (keep > 1) memcpy(next + 1, list, static_cast<size_t>(keep - 1) * kRec);
    int rc = WriteHistory(path, old.held() ? old.fd() : -1, nullptr, next, keep);
    free(next);
    PWDEX_ExtRecordFreeList(&list, &count);
    return rc;
}

}  // extern "C"
