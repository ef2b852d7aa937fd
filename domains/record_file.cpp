// Reading and writing files of fixed-size records (see record_file.h).
//
// Crash safety: a change is either one record written after the whole
// records (an append) or a new file renamed over the old one. An append
// killed half-way leaves a partial tail; readers count only whole records
// (size / record size), and the next writer cuts the tail off under its
// exclusive lock before it reads or writes anything, so the torn bytes are
// never read as a record and never end up inside the file.
#include "domains/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/host/atomic_file.h"
#include "foundation/host/io.h"

namespace tw::domains {

namespace {

// The whole records of a locked descriptor whose size is known.
bool ReadWhole(int fd, off_t size, size_t rec_size, Records *out) {
    out->size = rec_size;
    out->count = static_cast<size_t>(size) / rec_size;
    size_t len = out->count * rec_size;
    // One spare byte so that an empty file still gets a buffer.
    out->bytes.reset(static_cast<uint8_t *>(malloc(len + 1)));
    if (!out->bytes) {
        errno = ENOMEM;
        return false;
    }
    ssize_t got = len ? PReadFull(fd, out->bytes.get(), len, 0) : 0;
    if (got != static_cast<ssize_t>(len)) {
        if (got >= 0) errno = EIO;
        return false;
    }
    return true;
}

}  // namespace

bool RootFile(const char *rel, char (&out)[TW_PATH_MAX]) { return TW_Path(out, sizeof out, rel) >= 0; }

int ReadRecords(const char *path, size_t rec_size, Records *out) {
    LockedFile file;
    if (!file.open(path, O_RDONLY, 0, MFILE_LOCK_SH)) return errno == ENOENT ? 0 : -1;
    return ReadWhole(file.fd(), file.st().st_size, rec_size, out) ? 1 : -1;
}

bool RecordWriter::Open(const char *path, size_t rec_size, bool create) {
    if (snprintf(path_, sizeof path_, "%s", path) >= static_cast<int>(sizeof path_)) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (!file_.open(path, O_RDWR | (create ? O_CREAT : 0), 0600, MFILE_LOCK_EX)) return false;
    off_t size = file_.st().st_size;
    off_t whole = size - size % static_cast<off_t>(rec_size);
    if (whole != size && !Truncate(file_.fd(), whole)) return false;
    return ReadWhole(file_.fd(), whole, rec_size, &recs_);
}

bool RecordWriter::Append(const uint8_t *rec) {
    off_t end = static_cast<off_t>(recs_.count * recs_.size);
    if (PWriteAll(file_.fd(), rec, recs_.size, end) && Fsync(file_.fd())) return true;
    int err = errno;
    Truncate(file_.fd(), end);
    errno = err;
    return false;
}

bool RecordWriter::Replace(const uint8_t *recs, size_t count) {
    AtomicFile out(path_, 0600);
    if (!out.ok()) return false;
    if (count && !out.write(recs, count * recs_.size)) return false;
    return out.commit() == 0;
}

int InsertSorted(const char *path, size_t rec_size, size_t max, const uint8_t *rec) {
    RecordWriter w;
    if (!w.Open(path, rec_size, true)) return -1;
    const Records &r = w.records();
    if (r.count >= max) return -1;
    const char *name = reinterpret_cast<const char *>(rec);
    // The first record whose name sorts after the new one.
    size_t pos = 0;
    for (; pos < r.count; ++pos) {
        int cmp = strncmp(reinterpret_cast<const char *>(r.at(pos)), name, DOMAIN_NAME_SIZE);
        if (cmp == 0) return 1;
        if (cmp > 0) break;
    }
    if (pos == r.count) return w.Append(rec) ? 0 : -1;
    std::unique_ptr<uint8_t, FreeDeleter> copy(static_cast<uint8_t *>(malloc((r.count + 1) * rec_size)));
    if (!copy) return -1;
    memcpy(copy.get(), r.at(0), pos * rec_size);
    memcpy(copy.get() + pos * rec_size, rec, rec_size);
    memcpy(copy.get() + (pos + 1) * rec_size, r.at(pos), (r.count - pos) * rec_size);
    return w.Replace(copy.get(), r.count + 1) ? 0 : -1;
}

int DeleteByName(const char *path, size_t rec_size, const char *name) {
    int removed = RemoveRecords(path, rec_size, true, [&](const uint8_t *rec) {
        return strncmp(reinterpret_cast<const char *>(rec), name, DOMAIN_NAME_SIZE) == 0;
    });
    return removed < 0 ? -1 : removed == 0 ? 1 : 0;
}

}  // namespace tw::domains
