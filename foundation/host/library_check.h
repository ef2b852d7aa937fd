// The one check a shared library passes before this system loads it (MPAM
// modules, captcha plug-ins): loading runs the library's code with the
// process's rights, so the file must be one only root or the running user
// can have put there.
#pragma once

namespace tw {

// Checks path before dlopen: no ".." component, resolvable, a regular
// file owned by root or the effective user, neither the file nor its
// directory writable by group or others. Returns null when it passes (and
// resolved, PATH_MAX bytes, holds the path with links resolved, the file
// to open), else the reason in a constant text.
const char *CheckLibraryFile(const char *path, char *resolved);

}  // namespace tw
