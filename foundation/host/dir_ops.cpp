// MFILE_Copy (whole-file copy through a temporary file and rename) and
// MFILE_DirRemove (removal of a directory tree that never leaves the tree).
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/host/atomic_file.h"
#include "foundation/host/io.h"
#include "foundation/host/locked_file.h"
#include "foundation/host/unique_fd.h"
#include "tarnwick_foundation.h"

namespace {

// Deeper trees are refused rather than risking descriptor exhaustion.
constexpr int kMaxDepth = 128;

// Names of the entries of an open directory, without "." and "..".
bool ListEntries(int dirfd, std::vector<std::string> &names) {
    int dup = fcntl(dirfd, F_DUPFD_CLOEXEC, 3);
    if (dup < 0) return false;
    DIR *d = fdopendir(dup);
    if (!d) {
        ::close(dup);
        return false;
    }
    errno = 0;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0'))) continue;
        names.emplace_back(e->d_name);
    }
    bool ok = errno == 0;
    closedir(d);
    return ok;
}

// Removes everything inside dirfd. Subdirectories are opened relative to
// their parent with O_NOFOLLOW, so a symbolic link is removed as a link and
// never entered. The first error's errno is kept in `err`.
void RemoveContents(int dirfd, int depth, int &err) {
    auto fail = [&err] {
        if (err == 0) err = errno ? errno : EIO;
    };
    std::vector<std::string> names;
    if (!ListEntries(dirfd, names)) fail();
    for (const std::string &name : names) {
        struct stat st;
        if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) fail();
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) fail();
            continue;
        }
        if (depth >= kMaxDepth) {
            errno = ELOOP;
            fail();
            continue;
        }
        tw::UniqueFd sub(openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) {
            fail();
            continue;
        }
        RemoveContents(sub.get(), depth + 1, err);
        sub.reset();
        if (unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) fail();
    }
}

}  // namespace

extern "C" int MFILE_Copy(const char *src, const char *dst, int /*flags*/, int mode) {
    if (!src || !dst) {
        errno = EINVAL;
        return -1;
    }
    // A writer of the source holds an exclusive lock; wait for a whole copy,
    // of the file the path names once the wait is over (the source may be
    // one that is rewritten by rename).
    tw::LockedFile in;
    if (!in.open(src, O_RDONLY, 0, MFILE_LOCK_SH)) return -1;
    tw::AtomicFile::Options opt;
    opt.caller_mode = true;  // the copy gets the given or the source's mode
    tw::AtomicFile out(dst, mode ? static_cast<mode_t>(mode) : (in.st().st_mode & 0777), opt);
    char buf[64 * 1024];
    off_t at = 0;
    for (;;) {
        ssize_t got = tw::PReadFull(in.fd(), buf, sizeof buf, at);
        if (got < 0) return -1;
        if (got == 0) break;
        if (!out.write(buf, static_cast<size_t>(got))) return -1;
        at += got;
    }
    return out.commit();
}

extern "C" int MFILE_DirRemove(const char *path) {
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (lstat(path, &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path);  // a file or a link: only itself goes
    tw::UniqueFd dir(::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return -1;
    int err = 0;
    RemoveContents(dir.get(), 0, err);
    dir.reset();
    if (::rmdir(path) != 0) {
        if (err == 0) err = errno;
    }
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}
