// AtomicFile: the one way the library rewrites a file. Data goes to a
// temporary file in the target's directory; commit() checks every write,
// sets the final owner and mode, fsyncs, renames over the target and fsyncs
// the directory. Until the rename the target is untouched, and a failed or
// abandoned rewrite removes its temporary file.
//
// Owner and mode: when the target exists, the new file gets its permission
// bits (0777) and, where the process may (fchown failing with EPERM is the
// unprivileged case and is ignored), its owner and group; otherwise the
// mode the caller gave (0777 bits). Set-ID and sticky bits are never copied
// unless the caller names them in Options::keep_bits.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "foundation/host/locked_file.h"
#include "foundation/host/unique_fd.h"

namespace tw {

class AtomicFile {
public:
    struct Options {
        // Set-ID/sticky bits (within 07000) carried over from the old file.
        mode_t keep_bits = 0;
        // The caller's mode wins over the old file's bits (a copy that was
        // told its mode).
        bool caller_mode = false;
        // The temporary file is opened for reading too.
        bool read_write = false;
        // The temporary file is locked exclusively (MFILE_Lock) from the
        // start, so whoever opens the new file after the rename waits until
        // the caller takes it with take_locked() and lets go.
        bool locked = false;
    };

    // Creates the temporary file next to `path`.
    AtomicFile(const char *path, mode_t mode) : AtomicFile(path, mode, Options{}) {}
    AtomicFile(const char *path, mode_t mode, const Options &opt);
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;
    ~AtomicFile();

    bool ok() const { return fd_.get() >= 0 && !failed_; }
    int fd() const { return fd_.get(); }
    // Appends bytes; a failure is remembered and makes commit() fail.
    bool write(const void *data, size_t len);
    bool write(const char *text);
    // Writes bytes at an offset (for files laid out in blocks).
    bool write_at(const void *data, size_t len, off_t offset);
    // Owner and mode, fsync, rename over the target, fsync of the directory.
    // 0 once the rename took place, -1 when a step before it failed (the
    // temporary file is removed and the target left alone). A failed
    // directory sync comes after the rename: the new file is in place but
    // may not survive a power cut; it is logged to the error log and
    // dir_sync_failed() tells, while commit() still gives 0, because every
    // reader already sees the new content.
    int commit();
    // The same for a file that must be new: the temporary file is linked to
    // the path, which never replaces a file there (-1 with errno EEXIST),
    // and then removed. With Options::locked the new file appears already
    // locked, so nobody who finds it can take its lock before the caller
    // lets go.
    int commit_new();
    bool renamed() const { return committed_; }
    bool dir_sync_failed() const { return dir_sync_failed_; }
    // With Options::locked, after the rename: the new file's descriptor,
    // still locked exclusively. An empty LockedFile otherwise.
    LockedFile take_locked();
    // Temporary path (for callers that must fill it by other means).
    const char *temp_path() const { return temp_; }

private:
    bool ApplyOwnerAndMode();
    // Owner, mode and fsync of the filled temporary file; false (and
    // failed_) when a step fails.
    bool Seal();
    // The directory sync after the new name is in place.
    void SyncDirectory();

    char path_[1024];
    char temp_[1100];
    UniqueFd fd_;
    mode_t mode_ = 0;        // final permission bits
    uid_t uid_ = 0;          // owner of the old file, when there was one
    gid_t gid_ = 0;
    bool had_old_ = false;
    bool locked_ = false;    // fd_ holds an MFILE_Lock
    bool failed_ = false;
    bool committed_ = false;
    bool dir_sync_failed_ = false;
};

}  // namespace tw
