// RAII owners for descriptors, heap buffers and file locks, shared by the
// library's C++ sources. Internal; not part of the public headers.
#pragma once

#include <cstdlib>
#include <unistd.h>
#include <utility>

#include "tarnwick_foundation.h"

namespace tw {

// Owns a descriptor; -1 when empty. Closing never touches descriptor 0-2
// unless the descriptor was really opened by us (the value is what open gave).
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    UniqueFd(UniqueFd &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd &operator=(UniqueFd &&o) noexcept {
        if (this != &o) reset(std::exchange(o.fd_, -1));
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now and reports the result (a failed close can mean lost data).
    int close() {
        int rc = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return rc;
    }

private:
    int fd_ = -1;
};

// Holds an MFILE_Lock for the lifetime of a scope.
class FileLock {
public:
    FileLock(int fd, int op) : fd_(MFILE_Lock(fd, op) == 0 ? fd : -1) {}
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    ~FileLock() { unlock(); }
    bool held() const { return fd_ >= 0; }
    void unlock() {
        if (fd_ >= 0) MFILE_Lock(fd_, MFILE_LOCK_UN);
        fd_ = -1;
    }

private:
    int fd_;
};

// Owns a malloc'd buffer (the C API hands such buffers to callers).
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

}  // namespace tw
