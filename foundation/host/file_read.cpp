// Whole files into memory under a cap (see file_read.h), and MFILE_Read.
#include "foundation/host/file_read.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "foundation/host/host_log.h"
#include "foundation/host/io.h"
#include "tarnwick_foundation.h"

namespace tw {

// out is reset first, so data is null on failure. st is filled even for kTooLarge, so the caller
// can log the size.
WholeRead ReadWholeFd(int fd, size_t cap, WholeFile &out) {
    out = WholeFile();
    struct stat st;
    if (fstat(fd, &st) != 0) return WholeRead::kFailed;
    out.st = st;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return WholeRead::kFailed;
    }
    if (static_cast<unsigned long long>(st.st_size) > cap) {
        errno = EFBIG;
        return WholeRead::kTooLarge;
    }
    size_t want = static_cast<size_t>(st.st_size);
    // The extra byte holds the terminating zero.
    std::unique_ptr<char, FreeDeleter> data(static_cast<char *>(malloc(want + 1)));
    if (!data) return WholeRead::kFailed;
    // got may be less than want if the file shrank. The zero goes after the bytes actually read,
    // and size reports got.
    ssize_t got = want ? PReadFull(fd, data.get(), want, 0) : 0;
    if (got < 0) return WholeRead::kFailed;
    data.get()[got] = '\0';
    out.data = std::move(data);
    out.size = static_cast<size_t>(got);
    return WholeRead::kOk;
}

ssize_t ReadSmallFile(const char *path, char *buf, size_t size) {
    if (!path || !buf || size == 0) {
        errno = EINVAL;
        return -1;
    }
    // Non-blocking, so that a FIFO planted at the path cannot hold the
    // process; it is refused below as not a regular file.
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    // The comparison is ">=" because the terminator needs one byte: a 16-byte buffer holds a file
    // of at most 15 bytes.
    if (static_cast<unsigned long long>(st.st_size) >= size) {
        errno = EFBIG;
        return -1;
    }
    ssize_t got = st.st_size ? PReadFull(fd.get(), buf, static_cast<size_t>(st.st_size), 0) : 0;
    if (got < 0) return -1;
    buf[got] = '\0';
    return got;
}

int ReadFileCapped(const char *path, size_t cap, char **buf, int *len) {
    if (buf) *buf = nullptr;
    if (len) *len = -1;
    if (!path || !buf || !len) return -1;
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return -1;
    WholeFile file;
    // The length goes back as an int.
    size_t limit = cap < static_cast<size_t>(INT_MAX) - 1 ? cap : static_cast<size_t>(INT_MAX) - 1;
    WholeRead rc = ReadWholeFd(fd.get(), limit, file);
    if (rc == WholeRead::kTooLarge) {
        HostErrorLine("%s: %lld bytes, over the cap of %zu bytes: refused", path,
                      static_cast<long long>(file.st.st_size), limit);
        errno = EFBIG;
    }
    if (rc != WholeRead::kOk) return -1;
    *buf = file.data.release();
    *len = static_cast<int>(file.size);
    return 0;
}

}  // namespace tw

extern "C" int MFILE_Read(const char *path, char **buf, int *len, int /*mode*/) {
    // The mode argument is ignored; the cap is the largest one an int length allows.
    return tw::ReadFileCapped(path, static_cast<size_t>(INT_MAX) - 1, buf, len);
}
