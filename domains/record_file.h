// Files of fixed-size records: the domain table, the host table and the
// domain administrator list. One reader (whole records under a shared lock)
// and one writer (exclusive lock, append or whole-file replacement) serve
// all three, so the partial-tail rule (T1, A1 in domain_format.h) and the
// locked rewrite live in one place.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/host/locked_file.h"
#include "foundation/host/unique_fd.h"
#include "tarnwick_domains.h"
#include "tarnwick_foundation.h"

namespace tw::domains {

// Whole records of a file, back to back.
struct Records {
    std::unique_ptr<uint8_t, FreeDeleter> bytes;
    size_t count = 0;
    size_t size = 0;
    const uint8_t *at(size_t i) const { return bytes.get() + i * size; }
};

// root + "/" + rel into out; false when it does not fit.
bool RootFile(const char *rel, char (&out)[TW_PATH_MAX]);

// The whole records of the file, read under a shared lock; a partial tail
// is left out. 1 read (possibly none), 0 the file does not exist, -1 on
// failure (errno set).
int ReadRecords(const char *path, size_t rec_size, Records *out);

// A writer's hold on a record file: the exclusive lock on the file the path
// names, and the whole records read under it. A partial tail left by an
// interrupted append is cut off when the hold is taken.
class RecordWriter {
public:
    // False with errno set on failure; ENOENT when the file is missing and
    // create is false. With create the file is made with mode 0600.
    bool Open(const char *path, size_t rec_size, bool create);
    const Records &records() const { return recs_; }
    // Writes one record after the whole records and syncs it. On failure
    // the file is cut back to its whole records (best effort).
    bool Append(const uint8_t *rec);
    // Replaces the file with count records through a temporary file and a
    // rename (tw::AtomicFile); true once renamed.
    bool Replace(const uint8_t *recs, size_t count);

private:
    LockedFile file_;
    Records recs_;
    char path_[TW_PATH_MAX] = "";
};

// Inserts rec in a table sorted by the NUL-terminated name at byte 0
// (byte order): 0 inserted, 1 the name exists (nothing written), -1 on
// failure or when the table holds max records. A record that sorts last is
// appended; any other is written into a new copy renamed over the table.
int InsertSorted(const char *path, size_t rec_size, size_t max, const uint8_t *rec);

// Removes the first record whose name at byte 0 is name: 0 removed, 1
// absent (also for a missing table), -1 on failure.
int DeleteByName(const char *path, size_t rec_size, const char *name);

// The whole table at the root-relative path rel, decoded into a new
// malloc'd array (*out, null when empty): the count, 0 for a missing or
// empty table, -1 on failure.
template <class Rec>
int LoadTable(const char *rel, size_t rec_size, void (*decode)(const uint8_t *, Rec &), Rec **out) {
    if (!out) return -1;
    *out = nullptr;
    char path[TW_PATH_MAX];
    Records raw;
    if (!RootFile(rel, path)) return -1;
    int rc = ReadRecords(path, rec_size, &raw);
    if (rc <= 0 || raw.count == 0) return rc < 0 ? -1 : 0;
    auto *recs = static_cast<Rec *>(calloc(raw.count, sizeof(Rec)));
    if (!recs) return -1;
    for (size_t i = 0; i < raw.count; ++i) decode(raw.at(i), recs[i]);
    *out = recs;
    return static_cast<int>(raw.count);
}

// Removes the records match(record) accepts (only the first with
// first_only) by a rewrite. The number removed; 0 for a missing file; -1 on
// failure.
template <class Match>
int RemoveRecords(const char *path, size_t rec_size, bool first_only, Match match) {
    RecordWriter w;
    if (!w.Open(path, rec_size, false)) return errno == ENOENT ? 0 : -1;
    const Records &r = w.records();
    std::unique_ptr<uint8_t, FreeDeleter> keep(static_cast<uint8_t *>(malloc(r.count * rec_size + 1)));
    if (!keep) return -1;
    size_t kept = 0;
    int removed = 0;
    for (size_t i = 0; i < r.count; ++i) {
        if ((!first_only || removed == 0) && match(r.at(i))) {
            ++removed;
            continue;
        }
        memcpy(keep.get() + kept * rec_size, r.at(i), rec_size);
        ++kept;
    }
    if (removed == 0) return 0;
    return w.Replace(keep.get(), kept) ? removed : -1;
}

}  // namespace tw::domains
