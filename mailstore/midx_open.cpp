// Opening and closing index handles, block count and block header reads.
//
// A writing open takes the exclusive lock for the handle's life. A rebuild
// in another process replaces the file by rename while this open may be
// waiting for the lock on the old one, so after locking the open compares
// the descriptor's inode with the path's and starts again on a mismatch.
// Once the lock is held, blocks left half-changed by a killed writer are
// repaired before the caller sees the index.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mailstore/midx_format.h"
#include "tarnwick_foundation.h"

namespace {

// Same file as the path names now?
bool StillCurrent(int fd, const char *path) {
    struct stat a, b;
    if (fstat(fd, &a) != 0 || stat(path, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Reads must not touch the access time: with a writer busy every read would
// otherwise dirty the inode. O_NOATIME is refused (EPERM) on files of other
// owners; then the file opens without it.
int OpenIndex(const char *path, bool write) {
    const int flags = (write ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC;
    int fd = ::open(path, flags | O_NOATIME, 0600);
    if (fd < 0 && errno == EPERM) fd = ::open(path, flags, 0600);
    return fd;
}

}  // namespace

extern "C" void MIDX_HandleClear(MIDX_HANDLE *h) {
    if (!h) return;
    memset(h, 0, sizeof *h);
    h->fd = -1;
}

extern "C" int MIDX_Open(MIDX_HANDLE *h, const char *path, int mode) {
    if (!h) return MIDX_EARG;
    MIDX_HandleClear(h);
    if (!path || !*path) return MIDX_EARG;
    size_t len = strnlen(path, sizeof h->path - 1);
    memcpy(h->path, path, len);
    h->path[len] = '\0';

    const bool write = (mode & MIDX_MODE_WRITE) != 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = OpenIndex(h->path, write);
        if (fd < 0) return -1;
        if (!write) {
            h->fd = fd;
            h->mode = mode;
            h->fdmode = 1;
            return 0;
        }
        if (MFILE_Lock(fd, MFILE_LOCK_EX) != 0) {
            int e = errno;
            ::close(fd);
            errno = e;
            return -1;
        }
        if (!StillCurrent(fd, h->path)) {  // replaced while we waited
            MFILE_Lock(fd, MFILE_LOCK_UN);
            ::close(fd);
            continue;
        }
        h->fd = fd;
        h->mode = mode;
        h->fdmode = 1;
        if (!(mode & MIDX_MODE_RDONLY) && midx::CheckOnOpen(h) != 0) {
            int e = errno;
            MIDX_Close(h);
            errno = e;
            return -1;
        }
        return 0;
    }
    errno = EAGAIN;
    return -1;
}

extern "C" int MIDX_Close(MIDX_HANDLE *h) {
    if (!h) return MIDX_EARG;
    if (h->fdmode && h->fd >= 0) {
        if (h->mode & MIDX_MODE_WRITE) MFILE_Lock(h->fd, MFILE_LOCK_UN);
        ::close(h->fd);
    }
    h->fd = -1;
    h->fdmode = 0;
    return 0;
}

extern "C" int MIDX_BlkNumGet(MIDX_HANDLE *h) {
    if (!h) return MIDX_EARG;
    int64_t size = midx::FileSize(h->fd);
    if (size < 0) {
        LOG_FileLine(TW_ErrorLog(), "s_BlkNumGet:get file size error (%s)", h->path);
        return -1;
    }
    return static_cast<int>(midx::BlockCount(size));
}

extern "C" int MIDX_MetaHdrGet(MIDX_HANDLE *h, int block, MIDX_HDR *out) {
    if (!h || !out) return MIDX_EARG;
    *out = midx::NewHdr();
    int n = MIDX_BlkNumGet(h);
    if (n < 0) return n;
    if (block < 0 || block >= n) return MIDX_EARG;
    uint8_t buf[midx::kHdrSize];
    if (!midx::Read(h->fd, buf, sizeof buf, midx::BlockStart(block))) {
        LOG_FileLine(TW_ErrorLog(), "MIDX_MetaHdrGet:read meta header error (%s)", h->path);
        return -1;
    }
    midx::DecodeHdr(buf, *out);
    return 0;
}
