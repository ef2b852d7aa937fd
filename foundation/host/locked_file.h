// LockedFile: the one way the library opens a stored file under its lock.
//
// Files are rewritten by rename (AtomicFile), which puts a new inode under
// the path. A process that opened the old file and then waited for its lock
// would otherwise read stale data or write into an unlinked file. So after
// the lock is granted the descriptor's device and inode are compared with
// what the path names now, and on a mismatch the file is opened again.
//
// Reopen policy: a round fails only because some other process replaced or
// removed the file in the meantime. The open gives up with EAGAIN ("the
// file keeps being replaced: try later") once kMaxRounds rounds have failed
// and the file has then kept being replaced for kPatienceMs. Waiters on a
// replaced file are not served in turn: a process that has just committed
// a change often takes the new file's lock again before a woken waiter can,
// so several busy writers can make one waiter lose a hundred rounds within
// a second; the time bound lets it wait until they are done, while a file
// replaced without end still ends the open. When the path vanished and the caller did not ask to create
// it, the open fails at once with ENOENT. A path that names anything but a
// regular file gives EINVAL.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "foundation/host/unique_fd.h"

namespace tw {

// open(2) with O_CLOEXEC added. When flags hold O_NOATIME and the kernel
// refuses it (EPERM: the file belongs to another user), opens without it.
int OpenFile(const char *path, int flags, mode_t mode);

// MFILE_Lock (MFILE_LOCK_SH or MFILE_LOCK_EX, MFILE_LOCK_NB allowed) of a
// descriptor the caller has just opened itself, with access its open mode
// and st its fstat: the same hold, counted and released as any other.
// When the descriptor is read-write no other descriptor can share its
// description yet, so the lock is carried by a duplicate of it instead of
// a description reopened through /proc.
int LockOwnDescription(int fd, const struct stat &st, int access, int op);

class LockedFile {
public:
    static constexpr int kMaxRounds = 100;
    static constexpr int kPatienceMs = 10000;
    // Tests of the bound: the time part of it (kPatienceMs), 0 for none.
    static void SetPatienceForTest(int ms);

    LockedFile() = default;
    LockedFile(LockedFile &&o) noexcept;
    LockedFile &operator=(LockedFile &&o) noexcept;
    LockedFile(const LockedFile &) = delete;
    LockedFile &operator=(const LockedFile &) = delete;
    ~LockedFile() { reset(); }

    // Opens path with flags (and mode when O_CREAT creates it), takes
    // MFILE_Lock op (MFILE_LOCK_SH or MFILE_LOCK_EX, with MFILE_LOCK_NB added
    // for one attempt without waiting) and checks that the
    // path still names the locked file, reopening by the policy above.
    // false with errno set on failure; any earlier hold is released first.
    bool open(const char *path, int flags, mode_t mode, int op);

    bool held() const { return fd_.get() >= 0; }
    int fd() const { return fd_.get(); }
    // The locked file's stat, taken once the lock was granted.
    const struct stat &st() const { return st_; }

    // Releases the lock and closes the descriptor.
    void reset();
    // Hands the descriptor over with the lock still held: the caller then
    // owns both and must call MFILE_Lock(fd, MFILE_LOCK_UN) before close.
    int release();

private:
    friend class AtomicFile;
    // Takes a descriptor whose MFILE_Lock the caller already holds.
    bool adopt(UniqueFd fd);

    UniqueFd fd_;
    struct stat st_ {};
};

}  // namespace tw
