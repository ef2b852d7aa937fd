// Full reads and writes over descriptors, retried on EINTR and short counts.
#include <cerrno>
#include <unistd.h>

#include "foundation/host/unique_fd.h"

namespace tw {

bool WriteAll(int fd, const void *data, size_t len) {
    auto p = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool PWriteAll(int fd, const void *data, size_t len, off_t offset) {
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
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace tw
