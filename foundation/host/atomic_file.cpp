// Temporary-file-then-rename rewrites (see atomic_file.h) and TW_FileRewrite.
#include "foundation/host/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/host/host_log.h"
#include "foundation/host/io.h"
#include "tarnwick_foundation.h"

namespace tw {

AtomicFile::AtomicFile(const char *path, mode_t mode, const Options &opt) {
    path_[0] = temp_[0] = '\0';
    if (!path || strlen(path) >= sizeof path_) {
        failed_ = true;
        return;
    }
    strcpy(path_, path);
    struct stat old;
    if (::stat(path_, &old) == 0 && S_ISREG(old.st_mode)) {
        had_old_ = true;
        uid_ = old.st_uid;
        gid_ = old.st_gid;
        mode_ = opt.caller_mode ? (mode & 0777) : (old.st_mode & 0777);
        mode_ |= old.st_mode & opt.keep_bits & 07000;
    } else {
        mode_ = mode & 0777;
    }
    unsigned char rnd[6];
    if (TW_Random(rnd, sizeof rnd) != 0) {
        failed_ = true;
        return;
    }
    snprintf(temp_, sizeof temp_, "%s.tmp%02x%02x%02x%02x%02x%02x", path_, rnd[0], rnd[1], rnd[2], rnd[3], rnd[4],
             rnd[5]);
    // Private while it is being filled; commit() gives it the final mode.
    int flags = (opt.read_write ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_CLOEXEC;
    fd_.reset(::open(temp_, flags, 0600));
    if (!fd_) {
        failed_ = true;
        temp_[0] = '\0';
        return;
    }
    if (opt.locked) {
        locked_ = MFILE_Lock(fd_.get(), MFILE_LOCK_EX) == 0;
        if (!locked_) failed_ = true;
    }
}

AtomicFile::~AtomicFile() {
    if (!committed_ && temp_[0]) ::unlink(temp_);
    if (locked_ && fd_) MFILE_Lock(fd_.get(), MFILE_LOCK_UN);
}

bool AtomicFile::write(const void *data, size_t len) {
    if (!ok()) return false;
    if (!WriteAll(fd_.get(), data, len)) failed_ = true;
    return !failed_;
}

bool AtomicFile::write(const char *text) { return write(text, strlen(text)); }

bool AtomicFile::write_at(const void *data, size_t len, off_t offset) {
    if (!ok()) return false;
    if (!PWriteAll(fd_.get(), data, len, offset)) failed_ = true;
    return !failed_;
}

// Owner first: a change of owner clears set-ID bits, which the mode then
// sets again. Done after the last write, because a write by a process
// without CAP_FSETID clears set-user-ID as well.
bool AtomicFile::ApplyOwnerAndMode() {
    if (had_old_) {
        struct stat now;
        if (fstat(fd_.get(), &now) != 0) return false;
        if ((now.st_uid != uid_ || now.st_gid != gid_) && fchown(fd_.get(), uid_, gid_) != 0 && errno != EPERM)
            return false;
    }
    return fchmod(fd_.get(), mode_) == 0;
}

bool AtomicFile::Seal() {
    if (!ApplyOwnerAndMode() || !Fsync(fd_.get()) || (!locked_ && fd_.close() != 0)) failed_ = true;
    return !failed_;
}

// Without the directory sync the new name itself may be lost in a crash.
// Its failure is logged but the rewrite stands: the path names the new
// content now, and a caller that undid its other changes on -1 would leave
// them disagreeing with the file everyone reads.
void AtomicFile::SyncDirectory() {
    if (!SyncParentDir(path_)) {
        dir_sync_failed_ = true;
        HostErrorLine("AtomicFile: directory sync after replacing %s failed (%s)", path_, strerror(errno));
    }
}

int AtomicFile::commit() {
    if (!ok() || committed_ || !Seal()) return -1;
    if (!Rename(temp_, path_)) {
        failed_ = true;
        return -1;
    }
    committed_ = true;
    SyncDirectory();
    return 0;
}

int AtomicFile::commit_new() {
    if (!ok() || committed_) {
        errno = EBADF;
        return -1;
    }
    if (!Seal()) return -1;
    if (!Link(temp_, path_)) {
        failed_ = true;
        return -1;  // errno from link: EEXIST when the path is taken
    }
    ::unlink(temp_);
    committed_ = true;
    SyncDirectory();
    return 0;
}

LockedFile AtomicFile::take_locked() {
    LockedFile out;
    if (!committed_ || !locked_ || !fd_) return out;
    locked_ = false;
    out.adopt(std::move(fd_));
    return out;
}

}  // namespace tw

extern "C" int TW_FileRewrite(const char *path, const void *data, size_t len, mode_t mode) {
    tw::AtomicFile file(path, mode);
    file.write(data, len);
    return file.commit();
}
