// Temporary-file-then-rename rewrites (see atomic_file.h) and TW_FileRewrite.
#include "foundation/host/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tarnwick_foundation.h"

namespace tw {

AtomicFile::AtomicFile(const char *path, mode_t mode) {
    path_[0] = temp_[0] = '\0';
    if (!path || strlen(path) >= sizeof path_) {
        failed_ = true;
        return;
    }
    strcpy(path_, path);
    unsigned char rnd[6];
    if (TW_Random(rnd, sizeof rnd) != 0) {
        failed_ = true;
        return;
    }
    snprintf(temp_, sizeof temp_, "%s.tmp%02x%02x%02x%02x%02x%02x", path_, rnd[0], rnd[1], rnd[2], rnd[3], rnd[4],
             rnd[5]);
    fd_.reset(::open(temp_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd_) {
        failed_ = true;
        temp_[0] = '\0';
        return;
    }
    // The umask must not weaken or widen what the caller asked for.
    if (fchmod(fd_.get(), mode) != 0) failed_ = true;
}

AtomicFile::~AtomicFile() {
    if (!committed_ && temp_[0]) ::unlink(temp_);
}

bool AtomicFile::write(const void *data, size_t len) {
    if (!ok()) return false;
    if (!WriteAll(fd_.get(), data, len)) failed_ = true;
    return !failed_;
}

bool AtomicFile::write(const char *text) { return write(text, strlen(text)); }

int AtomicFile::commit() {
    if (!ok()) return -1;
    if (!Fsync(fd_.get()) || fd_.close() != 0) {
        failed_ = true;
        return -1;
    }
    if (!Rename(temp_, path_)) {
        failed_ = true;
        return -1;
    }
    committed_ = true;
    return 0;
}

}  // namespace tw

extern "C" int TW_FileRewrite(const char *path, const void *data, size_t len, mode_t mode) {
    tw::AtomicFile file(path, mode);
    file.write(data, len);
    return file.commit();
}
