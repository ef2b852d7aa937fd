// MSHM_FileRead: small system and template files as zero-terminated text
// from a per-process cache. An entry is served again while the file's
// device, inode, size and modification time are unchanged; otherwise the
// file is read anew. The text belongs to the cache: it stays valid until
// the same path is read again after the file changed, or until the entry is
// evicted (the least recently used one goes when kMaxEntries are held).
//
// The cache is a zero-initialised table, so a program that never reads a
// file pays nothing for it at start-up.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/host/file_read.h"
#include "foundation/host/host_log.h"
#include "foundation/host/unique_fd.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"

namespace {

constexpr size_t kMaxEntries = 256;

struct FileId {
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime;

    static FileId Of(const struct stat &st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }
    bool operator==(const FileId &o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

struct Entry {
    char *path;  // null: slot unused
    FileId id;
    char *text;
    int len;
    unsigned long used;
};

Entry g_entries[kMaxEntries];
unsigned long g_clock;

// Reads the regular file at path; fills id from the open descriptor.
bool ReadWhole(const char *path, FileId &id, std::unique_ptr<char, tw::FreeDeleter> &text, int &len) {
    tw::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    tw::WholeFile file;
    tw::WholeRead rc = tw::ReadWholeFd(fd.get(), tw::layout::kCachedTextCap, file);
    if (rc == tw::WholeRead::kTooLarge)
        tw::HostErrorLine("%s: %lld bytes, over the cap of %zu bytes: refused", path,
                          static_cast<long long>(file.st.st_size), tw::layout::kCachedTextCap);
    if (rc != tw::WholeRead::kOk) return false;
    id = FileId::Of(file.st);
    // A file that changed size while being read is not served from the
    // cache next time.
    if (static_cast<off_t>(file.size) != file.st.st_size) id.size = -1;
    text = std::move(file.data);
    len = static_cast<int>(file.size);
    return true;
}

// The entry of path, else a free slot, else the least recently used one.
Entry &SlotFor(const char *path, bool &found) {
    Entry *free_slot = nullptr, *oldest = &g_entries[0];
    for (Entry &e : g_entries) {
        if (!e.path) {
            if (!free_slot) free_slot = &e;
            continue;
        }
        if (strcmp(e.path, path) == 0) {
            found = true;
            return e;
        }
        if (e.used < oldest->used) oldest = &e;
    }
    found = false;
    return free_slot ? *free_slot : *oldest;
}

}  // namespace

extern "C" int MSHM_FileRead(const char *path, char **text, int *len, int /*mode*/) {
    if (text) *text = nullptr;
    if (len) *len = -1;
    if (!path || !*path || !text || !len) return -1;

    struct stat st;
    if (stat(path, &st) != 0) return -1;
    bool found = false;
    Entry &slot = SlotFor(path, found);
    if (found && slot.id == FileId::Of(st)) {
        slot.used = ++g_clock;
        *text = slot.text;
        *len = slot.len;
        return 0;
    }

    FileId id;
    std::unique_ptr<char, tw::FreeDeleter> data;
    int n = 0;
    if (!ReadWhole(path, id, data, n)) return -1;
    if (!found) {
        char *copy = strdup(path);
        if (!copy) return -1;
        free(slot.path);
        slot.path = copy;
    }
    free(slot.text);
    slot.id = id;
    slot.text = data.release();
    slot.len = n;
    slot.used = ++g_clock;
    *text = slot.text;
    *len = n;
    return 0;
}
