// Reading a whole file into memory under a size cap: the one reader for
// every file the library holds whole (MFILE_Read is this reader with the
// largest size its int length can give). A file over its cap is refused
// before anything is allocated, so a grown or planted file cannot make a
// process allocate without bound.
#pragma once

#include <cstddef>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>

#include "foundation/host/unique_fd.h"

namespace tw {

enum class WholeRead { kOk, kTooLarge, kFailed };

// A file's bytes followed by a zero byte (malloc'd, so that the C API can
// hand the buffer on), and the file's status at the read.
struct WholeFile {
    std::unique_ptr<char, FreeDeleter> data;
    size_t size = 0;
    struct stat st {};
};

// Reads the regular file open on fd from offset 0 (at most the size it had
// when the read began). kTooLarge (errno EFBIG, nothing allocated) when it
// holds more than cap bytes; kFailed (errno set) otherwise. Logs nothing:
// the caller says in its own words why it failed.
WholeRead ReadWholeFd(int fd, size_t cap, WholeFile &out);

// MFILE_Read under a cap: the whole file at path into a new zero-terminated
// buffer (the caller frees it). 0, or -1 with *buf null and *len negative;
// a file over cap is refused with one line in the error log (path and cap)
// and errno EFBIG.
int ReadFileCapped(const char *path, size_t cap, char **buf, int *len);

// The whole regular file at path into buf, terminated: its length, or -1
// with errno set (EFBIG when it does not fit in size - 1 bytes, EINVAL
// when it is not a regular file). For small files read on a request's
// path: no heap, and nothing but open, fstat, one read and close.
ssize_t ReadSmallFile(const char *path, char *buf, size_t size);

}  // namespace tw
