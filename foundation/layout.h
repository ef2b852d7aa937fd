// Internal helpers of the storage layout shared by its source files.
#pragma once

#include <sys/types.h>

namespace tw {

// Creates base + "/" + rel component by component (each missing component
// with mode, under umask 0); base must exist. false on failure; the
// components made before it stay.
bool MakeDirPath(const char *base, const char *rel, mode_t mode);

// True when path names an existing directory.
bool IsDirectory(const char *path);

}  // namespace tw
