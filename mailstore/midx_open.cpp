// Opening and closing index handles, block count and block header reads.
//
// A writing open takes the exclusive lock for the handle's life through
// tw::LockedFile: a rebuild in another process replaces the file by rename
// while this open may be waiting for the lock on the old one, and the open
// must end up holding the file the path names.
// Once the lock is held, blocks left half-changed by a killed writer are
// repaired before the caller sees the index.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/host/locked_file.h"
#include "mailstore/midx_format.h"
#include "tarnwick_foundation.h"

namespace {

// Reads must not touch the access time: with a writer busy every read would
// otherwise dirty the inode. tw::OpenFile drops O_NOATIME where the kernel
// refuses it (files of other owners).
constexpr int kReadFlags = O_RDONLY | O_NOATIME;
constexpr int kWriteFlags = O_RDWR | O_CREAT | O_NOATIME;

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

    if (!(mode & MIDX_MODE_WRITE)) {
        int fd = tw::OpenFile(h->path, kReadFlags, 0600);
        if (fd < 0) return -1;
        h->fd = fd;
        h->mode = mode;
        h->fdmode = 1;
        return 0;
    }
    // A rebuild replaces the file by rename; LockedFile reopens when this
    // open waited on the old one (EAGAIN when that keeps happening).
    tw::LockedFile file;
    int op = MFILE_LOCK_EX | ((mode & MIDX_MODE_NOWAIT) ? MFILE_LOCK_NB : 0);
    if (!file.open(h->path, kWriteFlags, 0600, op)) return -1;
    h->fd = file.release();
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
