// Full reads and writes over descriptors, retried on EINTR and short counts,
// and the fault seam every durable write passes (see io.h).
#include "foundation/host/io.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tw {

namespace {

// Calls left until the armed point. Each Point decrements it, and the call that takes it from 1 to
// 0 fires: Set(3, ...) lets two calls through and hits the third. It then stays 0, disarmed, so a
// kFail hits only once.
long g_countdown = 0;  // > 0: armed
fault::Kind g_kind = fault::kKill;
// Counting runs apart from arming; StartCounting clears the countdown, so every counted call goes
// through.
bool g_counting = false;
long g_counted = 0;

constexpr off_t kPage = 4096;

// One call of the seam. True: go on with the real call. False: fail it
// (errno EIO). A kill never returns. For a torn write `offset` is where the
// write starts: the bytes before the next page boundary go first.
bool Point(int fd = -1, const void *data = nullptr, size_t len = 0, off_t offset = -1) {
    if (g_counting) ++g_counted;
    if (g_countdown == 0 || --g_countdown > 0) return true;
    if (g_kind == fault::kFail) {
        errno = EIO;
        return false;
    }
    if (g_kind == fault::kTorn && data && offset >= 0) {
        // Bytes up to the next page boundary: offset 5000 gives 8192 - 5000 = 3192, and an offset
        // on a boundary gives a full 4096. When the buffer is no longer than that, nothing is
        // written before the kill.
        size_t split = static_cast<size_t>((offset / kPage + 1) * kPage - offset);
        if (split < len) {
            const char *p = static_cast<const char *>(data);
            while (split > 0) {
                ssize_t n = ::pwrite(fd, p, split, offset);
                if (n <= 0) break;
                p += n;
                offset += n;
                split -= static_cast<size_t>(n);
            }
        }
    }
    // A kTorn without a buffer or a known offset (Truncate, Fsync, Rename, Link, or an lseek that
    // failed) dies like kKill.
    raise(SIGKILL);
    return false;
}

}  // namespace

namespace fault {

void Set(long n, Kind kind) {
    g_countdown = n > 0 ? n : 0;
    g_kind = kind;
}

void StartCounting() {
    g_countdown = 0;
    g_counting = true;
    g_counted = 0;
}

long Counted() { return g_counted; }

}  // namespace fault

bool WriteAll(int fd, const void *data, size_t len) {
    // The file offset is asked for only when this call is the one to fire, so a disarmed write
    // pays no extra system call.
    if (!Point(fd, data, len, g_countdown == 1 ? lseek(fd, 0, SEEK_CUR) : -1)) return false;
    auto p = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A zero count for a non-empty write is taken as failure rather than retried without end.
        if (n == 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool PWriteAll(int fd, const void *data, size_t len, off_t offset) {
    if (!Point(fd, data, len, offset)) return false;
    auto p = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t n = ::pwrite(fd, p, len, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        p += n;
        offset += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

ssize_t PReadFull(int fd, void *data, size_t len, off_t offset) {
    auto p = static_cast<char *>(data);
    size_t got = 0;
    while (got < len) {
        ssize_t n = ::pread(fd, p + got, len - got, offset + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // End of file stops the loop, so the result can be less than len and the caller must
        // compare.
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool Truncate(int fd, off_t len) {
    if (!Point()) return false;
    while (::ftruncate(fd, len) != 0)
        if (errno != EINTR) return false;
    return true;
}

bool Fsync(int fd) {
    if (!Point()) return false;
    while (::fsync(fd) != 0)
        if (errno != EINTR) return false;
    return true;
}

bool Rename(const char *from, const char *to) {
    if (!Point()) return false;
    // Unlike Truncate and Fsync, rename and link are not retried on EINTR.
    return ::rename(from, to) == 0;
}

bool Link(const char *from, const char *to) {
    if (!Point()) return false;
    return ::link(from, to) == 0;
}

bool SyncParentDir(const char *path) {
    char dir[4096];
    const char *slash = strrchr(path, '/');
    if (!slash) {
        strcpy(dir, ".");
    } else {
        // Directory part of path: "/a/b" gives "/a", "/b" keeps the root "/" (n = 1), and a bare
        // name uses ".".
        size_t n = slash == path ? 1 : static_cast<size_t>(slash - path);
        if (n >= sizeof dir) {
            errno = ENAMETOOLONG;
            return false;
        }
        memcpy(dir, path, n);
        dir[n] = '\0';
    }
    int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = Fsync(fd);
    // errno is saved across close so the caller sees why the fsync failed; this Fsync is itself a
    // fault point.
    int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

}  // namespace tw
