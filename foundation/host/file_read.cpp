// MFILE_Read: a whole file into a new zero-terminated buffer.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/host/unique_fd.h"
#include "tarnwick_foundation.h"

extern "C" int MFILE_Read(const char *path, char **buf, int *len, int /*mode*/) {
    if (buf) *buf = nullptr;
    if (len) *len = -1;
    if (!path || !buf || !len) return -1;
    tw::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return -1;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= 0x7fffffff) return -1;
    size_t want = static_cast<size_t>(st.st_size);
    char *data = static_cast<char *>(malloc(want + 1));
    if (!data) return -1;
    ssize_t got = tw::PReadFull(fd.get(), data, want, 0);
    if (got < 0) {
        free(data);
        return -1;
    }
    data[got] = '\0';
    *buf = data;
    *len = static_cast<int>(got);
    return 0;
}
