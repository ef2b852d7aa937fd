// Reading every record of a user's ".sessions" file, the search by key
// and the rewrite of the whole file: what load, clear, get, creation and
// update share (the check of a page request reads the file on its own,
// without the heap, in user_session_check.cpp).
#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/host/atomic_file.h"
#include "foundation/host/file_read.h"
#include "foundation/host/secret_text.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"
#include "tarnwick_web.h"
#include "web/user_session_internal.h"

namespace tw::web {

namespace {

// The whole stored head ("$", 8 hex digits, ".") against the key's start,
// in constant time: a near miss must not be told from a far one.
bool HeadMatches(const WebSessionRecord &rec, const char *key) {
    return strnlen(key, kKeyHeadSize) == kKeyHeadSize && tw::SecretEqual(rec.key_prefix, key, kKeyHeadSize);
}

}  // namespace

// All whole records of the file (trailing partial bytes are ignored).
// false on a read error.
bool ReadRecords(int fd, std::vector<WebSessionRecord> &out, bool *marked) {
    // Held whole, so bounded by its cap (errno EFBIG above it).
    tw::WholeFile file;
    if (tw::ReadWholeFd(fd, tw::layout::kSessionsCap, file) != tw::WholeRead::kOk) return false;
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(file.data.get());
    if (marked) *marked = file.size >= kHeaderSize && Mark(bytes) == MUSER_SESS_FILE_MARK;
    out.clear();
    if (file.size < kHeaderSize) return true;
    size_t n = (file.size - kHeaderSize) / kRecordSize;
    out.resize(n);
    for (size_t i = 0; i < n; ++i) DecodeRecord(bytes + kHeaderSize + i * kRecordSize, out[i]);
    return true;
}

// Replaces the whole file (session_format.h I4): writers wait for the lock
// of the file they opened and reopen when it was replaced, so they never
// write into the old one.
bool WriteAllRecords(const SessFile &f, const std::vector<WebSessionRecord> &recs) {
    std::vector<uint8_t> bytes(kHeaderSize + recs.size() * kRecordSize);
    bytes[0] = MUSER_SESS_FILE_MARK & 0xFF;
    bytes[1] = MUSER_SESS_FILE_MARK >> 8;
    for (size_t i = 0; i < recs.size(); ++i) EncodeRecord(recs[i], bytes.data() + kHeaderSize + i * kRecordSize);
    tw::AtomicFile file(f.path, 0600);
    file.write(bytes.data(), bytes.size());
    return file.commit() == 0;
}

// The search of every operation but the check: a used slot whose head
// is the key's whole head, all 32 random bits of it.
int FindByKey(const std::vector<WebSessionRecord> &recs, const char *key) {
    for (size_t i = 0; i < recs.size(); ++i)
        if (recs[i].last_access != 0 && HeadMatches(recs[i], key)) return static_cast<int>(i);
    return -1;
}

// Reads every record of the user's file under the given lock for the
// operations that search by the key's head. Returns a status; on 0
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
    at = FindByKey(recs, key);
    return at < 0 ? MUSER_SESS_NOTFOUND : MUSER_SESS_OK;
}

}  // namespace tw::web
