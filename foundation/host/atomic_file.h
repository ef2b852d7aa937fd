// AtomicFile: the one way the library rewrites a file. Data goes to a
// temporary file in the target's directory; commit() checks every write,
// fsyncs and renames over the target. Until commit() succeeds the target is
// untouched, and a failed or abandoned rewrite removes its temporary file.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "foundation/host/unique_fd.h"

namespace tw {

class AtomicFile {
public:
    // Creates the temporary file next to `path` with `mode`.
    AtomicFile(const char *path, mode_t mode);
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;
    ~AtomicFile();

    bool ok() const { return fd_.get() >= 0 && !failed_; }
    int fd() const { return fd_.get(); }
    // Appends bytes; a failure is remembered and makes commit() fail.
    bool write(const void *data, size_t len);
    bool write(const char *text);
    // fsync, close, rename over the target. 0 or -1 (temporary file removed).
    int commit();
    // Temporary path (for callers that must fill it by other means).
    const char *temp_path() const { return temp_; }

private:
    char path_[1024];
    char temp_[1100];
    UniqueFd fd_;
    bool failed_ = false;
    bool committed_ = false;
};

}  // namespace tw
