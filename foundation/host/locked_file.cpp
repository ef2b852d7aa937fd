// Open, lock and re-check that the path still names the locked file (see
// locked_file.h for the contract and the reopen policy).
#include "foundation/host/locked_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "foundation/host/clock.h"
#include "tarnwick_foundation.h"

namespace tw {
namespace {

int g_patience_ms = LockedFile::kPatienceMs;

}  // namespace

void LockedFile::SetPatienceForTest(int ms) { g_patience_ms = ms; }

int OpenFile(const char *path, int flags, mode_t mode) {
    int fd = ::open(path, flags | O_CLOEXEC, mode);
    if (fd < 0 && errno == EPERM && (flags & O_NOATIME)) fd = ::open(path, (flags & ~O_NOATIME) | O_CLOEXEC, mode);
    return fd;
}

LockedFile::LockedFile(LockedFile &&o) noexcept : fd_(std::move(o.fd_)), st_(o.st_) {}

LockedFile &LockedFile::operator=(LockedFile &&o) noexcept {
    if (this != &o) {
        reset();
        fd_ = std::move(o.fd_);
        st_ = o.st_;
    }
    return *this;
}

void LockedFile::reset() {
    if (fd_) MFILE_Lock(fd_.get(), MFILE_LOCK_UN);
    fd_.reset();
}

int LockedFile::release() { return fd_.release(); }

bool LockedFile::adopt(UniqueFd fd) {
    reset();
    if (fstat(fd.get(), &st_) != 0) {
        int err = errno;
        MFILE_Lock(fd.get(), MFILE_LOCK_UN);
        errno = err;
        return false;
    }
    fd_ = std::move(fd);
    return true;
}

bool LockedFile::open(const char *path, int flags, mode_t mode, int op) {
    reset();
    if (!path || ((op & ~MFILE_LOCK_NB) != MFILE_LOCK_SH && (op & ~MFILE_LOCK_NB) != MFILE_LOCK_EX)) {
        errno = EINVAL;
        return false;
    }
    int64_t give_up_at = 0;  // the clock is read only once kMaxRounds rounds have failed
    for (int round = 0;; ++round) {
        if (round >= kMaxRounds) {
            const int64_t ms = MonotonicMs();
            if (round == kMaxRounds) give_up_at = ms + g_patience_ms;
            if (ms >= give_up_at) break;
        }
        UniqueFd fd(OpenFile(path, flags, mode));
        if (!fd) return false;
        // Only regular files: a FIFO or device must not be locked or read.
        struct stat held;
        if (fstat(fd.get(), &held) != 0) return false;
        if (!S_ISREG(held.st_mode)) {
            errno = EINVAL;
            return false;
        }
        if (LockOwnDescription(fd.get(), held, flags, op) != 0) return false;
        struct stat now;
        int rc = ::stat(path, &now);
        int err = errno;
        if (rc == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
            // Size and times as they are now that nobody else writes.
            if (fstat(fd.get(), &st_) != 0) {
                err = errno;
                MFILE_Lock(fd.get(), MFILE_LOCK_UN);
                errno = err;
                return false;
            }
            fd_ = std::move(fd);
            return true;
        }
        MFILE_Lock(fd.get(), MFILE_LOCK_UN);
        if (rc != 0 && (err != ENOENT || !(flags & O_CREAT))) {
            errno = err;  // ENOENT: removed while we waited, and not ours to create
            return false;
        }
    }
    errno = EAGAIN;
    return false;
}

}  // namespace tw
