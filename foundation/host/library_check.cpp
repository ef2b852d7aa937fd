// tw::CheckLibraryFile: ownership and permission check of a shared library
// before it is loaded (see library_check.h).
#include "foundation/host/library_check.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/host/text.h"

namespace tw {

const char *CheckLibraryFile(const char *path, char *resolved) {
    // The ".." test is made on the name as given, before realpath removes such components.
    if (HasDotDotComponent(path)) return "name has a \"..\" component";
    // Every later check uses the resolved path, so a symlink is judged by the file it leads to.
    if (!realpath(path, resolved)) return strerror(errno);
    struct stat st;
    if (stat(resolved, &st) != 0) return strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_uid != 0 && st.st_uid != geteuid()) return "not owned by root or the effective user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "file writable by group or others";
    char dir[PATH_MAX];
    memcpy(dir, resolved, strlen(resolved) + 1);
    char *slash = strrchr(dir, '/');
    // realpath gives an absolute path, so a slash is always there: "/usr/lib/x.so" leaves
    // "/usr/lib", and "/x.so" cuts after the slash to keep "/".
    slash[slash == dir ? 1 : 0] = '\0';
    if (stat(dir, &st) != 0) return strerror(errno);
    // Only the directory's write bits are checked, not its owner.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "directory writable by group or others";
    return nullptr;
}

}  // namespace tw
