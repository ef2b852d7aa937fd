// Read-modify-write of a whole stored file under its exclusive lock: the
// file is opened and locked (tw::LockedFile), read whole under a size cap,
// and replaced through tw::AtomicFile, whose new file is locked from the
// start, so no other writer reads the old content between our read and
// our rename. The house's one lock-read-replace sequence for whole-file
// stores (categories, groups, signatures, address entries, administrators'
// domain lists, ...).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/host/locked_file.h"

namespace tw {

class LockedRewrite {
public:
    // Opens path for update under MFILE_LOCK_EX (creating it, mode 0600,
    // when create) and reads it whole (at most cap bytes; cap 0: the content
    // is not read, for a writer that replaces it whatever it holds). False
    // with errno set when the file cannot be opened, locked or read, or is
    // over cap.
    bool Open(const char *path, bool create, size_t cap);
    const std::string &bytes() const { return bytes_; }
    // Replaces the file with data (temporary file, fsync, rename). True
    // once the rename took place.
    bool Replace(std::string_view data);
    // Removes the file when it is still empty: one this writer's Open
    // created and then could not fill, so that it does not stand for an
    // existing but empty file.
    void RemoveIfEmpty();

private:
    const char *path_ = nullptr;
    LockedFile lock_;
    std::string bytes_;
};

}  // namespace tw
