// MFILE_Rec*: a file seen as an array of fixed-size records indexed from 0.
//
// Readers hold a shared lock, writers an exclusive one. Deletion rewrites the
// whole file through a temporary file and rename, so a crash leaves either
// the old or the new array, never a half-moved one. Because a rename swaps
// the inode under the path, a writer that waited for the lock checks that
// the path still names the file it locked and starts over when it does not;
// otherwise its write would land in the replaced (unlinked) file;
// tw::LockedFile does the open, the lock and the check.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "foundation/host/atomic_file.h"
#include "foundation/host/io.h"
#include "foundation/host/locked_file.h"
#include "tarnwick_foundation.h"

namespace {

off_t RecordOffset(int size, int index) { return static_cast<off_t>(size) * static_cast<off_t>(index); }

// Copies bytes [from, to) of fd into the rewrite.
bool CopyRange(int fd, off_t from, off_t to, tw::AtomicFile &dst) {
    constexpr size_t kChunk = 64 * 1024;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kChunk]);
    if (!buf) return false;
    while (from < to) {
        size_t want = static_cast<size_t>(std::min<off_t>(to - from, static_cast<off_t>(kChunk)));
        ssize_t got = tw::PReadFull(fd, buf.get(), want, from);
        if (got != static_cast<ssize_t>(want)) return false;
        if (!dst.write(buf.get(), want)) return false;
        from += static_cast<off_t>(want);
    }
    return true;
}

}  // namespace

extern "C" int MFILE_RecNum(const char *path, int size) {
    if (!path || size <= 0) return -1;
    tw::LockedFile f;
    if (!f.open(path, O_RDONLY, 0600, MFILE_LOCK_SH)) return -1;
    off_t n = f.st().st_size / size;
    return n > 0x7fffffff ? -1 : static_cast<int>(n);
}

extern "C" int MFILE_RecGet(const char *path, void *buf, int size, int index) {
    if (!path || !buf || size <= 0 || index < 0) return -1;
    tw::LockedFile f;
    if (!f.open(path, O_RDONLY, 0600, MFILE_LOCK_SH)) return -1;
    ssize_t got = tw::PReadFull(f.fd(), buf, static_cast<size_t>(size), RecordOffset(size, index));
    return got == size ? 0 : -1;
}

extern "C" int MFILE_RecPut(const char *path, const void *rec, int size, int index) {
    if (!path || !rec || size <= 0 || index < 0) return -1;
    tw::LockedFile f;
    if (!f.open(path, O_WRONLY, 0600, MFILE_LOCK_EX)) return -1;
    if (index >= f.st().st_size / size) return -1;  // overwrite only: appending is RecAdd
    if (!tw::PWriteAll(f.fd(), rec, static_cast<size_t>(size), RecordOffset(size, index))) return -1;
    return 0;
}

extern "C" int MFILE_RecAdd(const char *path, const void *recs, int count, int size) {
    if (!path || !recs || count <= 0 || size <= 0 || count > 0x7fffffff / size) return -1;
    tw::LockedFile f;
    if (!f.open(path, O_WRONLY | O_CREAT, 0600, MFILE_LOCK_EX)) return -1;
    // A torn record left at the end by an earlier failure is overwritten, so
    // the array stays aligned.
    off_t end = (f.st().st_size / size) * static_cast<off_t>(size);
    size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(size);
    if (!tw::PWriteAll(f.fd(), recs, bytes, end)) {
        int err = errno;
        if (ftruncate(f.fd(), f.st().st_size) != 0) { /* keep the first error */ }
        errno = err;
        return -1;
    }
    return 0;
}

extern "C" int MFILE_RecDel(const char *path, int size, int index, int /*reserved1*/, int /*reserved2*/) {
    if (!path || size <= 0 || index < 0) return -1;
    tw::LockedFile f;
    if (!f.open(path, O_RDWR, 0600, MFILE_LOCK_EX)) return -1;
    if (index >= f.st().st_size / size) return -1;
    off_t at = RecordOffset(size, index);
    tw::AtomicFile out(path, 0600);  // takes the old file's owner and mode
    if (!out.ok()) return -1;
    if (!CopyRange(f.fd(), 0, at, out) || !CopyRange(f.fd(), at + size, f.st().st_size, out)) return -1;
    return out.commit();
}
