// LockedRewrite: see locked_rewrite.h.
#include "foundation/host/locked_rewrite.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/host/atomic_file.h"
#include "foundation/host/file_read.h"
#include "tarnwick_foundation.h"

namespace tw {

bool LockedRewrite::Open(const char *path, bool create, size_t cap) {
    path_ = path;
    bytes_.clear();
    if (!lock_.open(path, O_RDWR | (create ? O_CREAT : 0), 0600, MFILE_LOCK_EX)) return false;
    if (cap == 0) return true;
    WholeFile whole;
    if (ReadWholeFd(lock_.fd(), cap, whole) != WholeRead::kOk) {
        lock_.reset();
        return false;
    }
    bytes_.assign(whole.data.get(), whole.size);
    return true;
}

bool LockedRewrite::Replace(std::string_view data) {
    if (!lock_.held()) {
        errno = EBADF;
        return false;
    }
    AtomicFile::Options opt;
    opt.locked = true;  // a writer waiting on the new file waits for us
    AtomicFile out(path_, 0600, opt);
    out.write(data.data(), data.size());
    if (out.commit() != 0) return false;
    // From here on the lock held is the new file's, so a further Replace
    // stays inside the same hold.
    lock_ = out.take_locked();
    bytes_.assign(data);
    return true;
}

void LockedRewrite::RemoveIfEmpty() {
    struct stat st;
    if (lock_.held() && fstat(lock_.fd(), &st) == 0 && st.st_size == 0) ::unlink(path_);
}

}  // namespace tw
