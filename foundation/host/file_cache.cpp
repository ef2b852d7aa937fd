// MSHM_FileRead: small system and template files as zero-terminated text
// from a per-process cache. An entry is served again while the file's
// device, inode, size and modification time are unchanged; otherwise the
// file is read anew. The text belongs to the cache: it stays valid until
// the same path is read again after the file changed, or until the entry is
// evicted (the least recently used one goes when kMaxEntries are held).
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/host/unique_fd.h"
#include "tarnwick_foundation.h"

namespace {

constexpr size_t kMaxEntries = 256;
constexpr off_t kMaxFileSize = 16 * 1024 * 1024;

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {};

    static FileId Of(const struct stat &st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }
    bool operator==(const FileId &o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

struct Entry {
    std::string path;
    FileId id;
    std::unique_ptr<char, tw::FreeDeleter> text;
    int len = 0;
    unsigned long used = 0;
};

struct Cache {
    std::vector<Entry> entries;
    unsigned long clock = 0;
};

Cache &TheCache() {
    static Cache cache;  // built on first use, not at start-up
    return cache;
}

// Reads the regular file at path; fills id from the open descriptor.
bool ReadWhole(const char *path, FileId &id, std::unique_ptr<char, tw::FreeDeleter> &text, int &len) {
    tw::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) return false;
    size_t want = static_cast<size_t>(st.st_size);
    std::unique_ptr<char, tw::FreeDeleter> buf(static_cast<char *>(malloc(want + 1)));
    if (!buf) return false;
    ssize_t got = tw::PReadFull(fd.get(), buf.get(), want, 0);
    if (got < 0) return false;
    buf.get()[got] = '\0';
    id = FileId::Of(st);
    // A file that grew or shrank while being read is cached under its size
    // at open time only when that matches what was read.
    if (static_cast<size_t>(got) != want) id.size = -1;
    text = std::move(buf);
    len = static_cast<int>(got);
    return true;
}

}  // namespace

extern "C" int MSHM_FileRead(const char *path, char **text, int *len, int /*mode*/) {
    if (text) *text = nullptr;
    if (len) *len = -1;
    if (!path || !*path || !text || !len) return -1;

    Cache &cache = TheCache();
    Entry *slot = nullptr;
    for (Entry &e : cache.entries) {
        if (e.path == path) {
            slot = &e;
            break;
        }
    }
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    if (slot && slot->id == FileId::Of(st)) {
        slot->used = ++cache.clock;
        *text = slot->text.get();
        *len = slot->len;
        return 0;
    }

    FileId id;
    std::unique_ptr<char, tw::FreeDeleter> data;
    int n = 0;
    if (!ReadWhole(path, id, data, n)) return -1;
    if (!slot) {
        if (cache.entries.size() < kMaxEntries) {
            slot = &cache.entries.emplace_back();
        } else {
            slot = &cache.entries.front();
            for (Entry &e : cache.entries)
                if (e.used < slot->used) slot = &e;
        }
        slot->path = path;
    }
    slot->id = id;
    slot->text = std::move(data);
    slot->len = n;
    slot->used = ++cache.clock;
    *text = slot->text.get();
    *len = n;
    return 0;
}
