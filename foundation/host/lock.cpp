// MFILE_Lock: whole-file advisory locks owned by the process.
//
// Plain POSIX record locks do not nest: a second shared request downgrades
// the process's exclusive lock, and releasing through (or closing) any other
// descriptor of the file drops it while the outer writer is still writing.
// So the process keeps a registry keyed by device and inode with a hold count
// and the strongest mode held. The kernel lock is an open-file-description
// lock on a private description of the file, opened anew from the caller's
// descriptor: it survives the caller closing its own descriptors, and it is
// released only when the last hold goes. Other processes wait on it exactly
// as on a POSIX lock; that includes a forked child locking through a
// descriptor it inherited, because the child's request goes through a
// description of its own and never converts or drops the parent's lock.
// A descriptor the library has just opened read-write itself
// (tw::LockOwnDescription, from LockedFile) already has a description
// nobody shares: its lock goes on a duplicate, without the reopen.
//
// Upgrading a shared hold to exclusive never lets go of it: the private
// description is opened read-write whenever the file allows it, also for a
// shared lock taken through a read-only descriptor, and the kernel then
// converts its lock in place (waiting for the other readers to leave, while
// new writers keep waiting for us). When no writable description could be
// had, the upgrade fails with ENOLCK and the shared hold stays as it was.
// An exclusive lock asked through a read-only descriptor fails with EBADF,
// as the kernel's own write locks do.
// Two processes upgrading the same file at once wait for each other for
// ever (the kernel detects no deadlock between such locks); a caller that
// may write takes the exclusive lock from the start.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tarnwick_foundation.h"

namespace {

struct Hold {
    dev_t dev;
    ino_t ino;
    int fd;     // private description carrying the kernel lock
    int count;  // nested holds
    int mode;   // strongest mode held: 1 shared, 2 exclusive
};

constexpr int kMaxHolds = 64;
Hold g_holds[kMaxHolds];
int g_nholds = 0;
bool g_atfork_registered = false;

// A child after fork() shares the parent's lock descriptions; it must not
// believe it holds the parent's locks, nor release them.
void ForgetHoldsInChild() {
    for (int i = 0; i < g_nholds; ++i) ::close(g_holds[i].fd);
    g_nholds = 0;
}

// wait false: one attempt, failing with EWOULDBLOCK when another process
// holds a conflicting lock (MFILE_LOCK_NB).
int KernelLock(int fd, short type, bool wait = true) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return 0;
        if (!wait && (errno == EAGAIN || errno == EACCES)) {
            errno = EWOULDBLOCK;
            return -1;
        }
        if (errno != EINTR) return -1;
    }
}

void Unlock(int fd) {
    struct flock fl = {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fcntl(fd, F_OFD_SETLK, &fl);
}

// A new open file description of the file behind fd, numbered 3 or above;
// -1 on failure. Reopening through /proc gives the lock a description
// nobody else shares (a duplicate would share the caller's, which a forked
// child inherits). It is opened read-write when the file permits, so that
// a later upgrade can convert the lock in place; otherwise with the
// caller's access mode. Without /proc the duplicate is the fallback.
int PrivateDescription(int fd) {
    int acc = fcntl(fd, F_GETFL);
    if (acc < 0) return -1;
    acc &= O_ACCMODE;
    char link[32];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    int nfd = ::open(link, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (nfd < 0 && acc != O_RDWR) nfd = ::open(link, acc | O_CLOEXEC | O_NOCTTY);
    if (nfd < 0) return fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (nfd < 3) {
        int high = fcntl(nfd, F_DUPFD_CLOEXEC, 3);
        ::close(nfd);
        nfd = high;
    }
    return nfd;
}

Hold *Find(dev_t dev, ino_t ino) {
    for (int i = 0; i < g_nholds; ++i)
        if (g_holds[i].dev == dev && g_holds[i].ino == ino) return &g_holds[i];
    return nullptr;
}

void Remove(Hold *h) {
    ::close(h->fd);
    *h = g_holds[--g_nholds];
}

// An exclusive lock is taken only through a descriptor open for writing.
bool Writable(int fd) {
    int acc = fcntl(fd, F_GETFL);
    if (acc < 0) return false;
    if ((acc & O_ACCMODE) != O_RDONLY) return true;
    errno = EBADF;
    return false;
}

// How a new hold gets its private description. kReopen goes through
// PrivateDescription. kOwnDescription is for a descriptor the library
// opened itself a moment ago, read-write (LockedFile::open): nobody else
// holds its description, so a duplicate of it is already private, and it
// can carry an exclusive lock, so an upgrade still converts in place. The
// reopen through /proc costs more than the rest of a lock together.
enum class Source { kReopen, kOwnDescription };

int Acquire(int fd, const struct stat &st, int mode, bool wait, Source source = Source::kReopen) {
    if (Hold *h = Find(st.st_dev, st.st_ino)) {
        if (mode > h->mode) {
            if (!Writable(fd)) return -1;
            // Converted in place on the hold's own description: the shared
            // lock stays until the exclusive one is granted. A read-only
            // description cannot carry it, and dropping the shared lock to
            // reopen would let another process in between.
            if ((fcntl(h->fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
                errno = ENOLCK;
                return -1;
            }
            if (KernelLock(h->fd, F_WRLCK, wait) != 0) return -1;
            h->mode = mode;
        }
        ++h->count;
        return 0;
    }
    if (mode == MFILE_LOCK_EX && source == Source::kReopen && !Writable(fd)) return -1;
    if (g_nholds == kMaxHolds) {
        errno = ENOLCK;
        return -1;
    }
    if (!g_atfork_registered) {
        pthread_atfork(nullptr, nullptr, ForgetHoldsInChild);
        g_atfork_registered = true;
    }
    int dup_fd = source == Source::kOwnDescription ? fcntl(fd, F_DUPFD_CLOEXEC, 3) : PrivateDescription(fd);
    if (dup_fd < 0) return -1;
    if (KernelLock(dup_fd, mode == MFILE_LOCK_EX ? F_WRLCK : F_RDLCK, wait) != 0) {
        ::close(dup_fd);
        return -1;
    }
    g_holds[g_nholds++] = Hold{st.st_dev, st.st_ino, dup_fd, 1, mode};
    return 0;
}

int Release(const struct stat &st) {
    Hold *h = Find(st.st_dev, st.st_ino);
    if (!h) return 0;  // nothing held: releasing is harmless
    if (--h->count > 0) return 0;
    Unlock(h->fd);
    Remove(h);
    return 0;
}

}  // namespace

namespace tw {

int LockOwnDescription(int fd, const struct stat &st, int access, int op) {
    int mode = op & ~MFILE_LOCK_NB;
    if (mode != MFILE_LOCK_SH && mode != MFILE_LOCK_EX) {
        errno = EINVAL;
        return -1;
    }
    Source source = (access & O_ACCMODE) == O_RDWR ? Source::kOwnDescription : Source::kReopen;
    return Acquire(fd, st, mode, !(op & MFILE_LOCK_NB), source);
}

}  // namespace tw

extern "C" int MFILE_Lock(int fd, int op) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    bool wait = !(op & MFILE_LOCK_NB);
    switch (op & ~MFILE_LOCK_NB) {
    case MFILE_LOCK_SH:
    case MFILE_LOCK_EX:
        return Acquire(fd, st, op & ~MFILE_LOCK_NB, wait);
    case MFILE_LOCK_UN:
        return Release(st);
    default:
        errno = EINVAL;
        return -1;
    }
}
