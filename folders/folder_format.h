// Folder table format: the 292-byte record pinned field by field, the
// default folders, and the internal helpers the folder sources share
// (paths, the unlocked whole-table read, translation of default titles).
//
// Invariants of ".FOLDER" whenever no writer is inside a change (checked by
// TableInOrder, restored by the repair, cited by the tests' checker):
//   F1  The file is whole records: its size is a non-zero multiple of 292.
//   F2  Records 0-4 are the five default folders of kDefaults in order,
//       equal in xdir, title, caption (language keys), kind (exactly
//       FOLDER_KIND_DEFAULT) and quota_flags (0).
//   F3  The record after them, if any, does not carry FOLDER_KIND_DEFAULT.
//   F4  Every record has a non-empty x-name, and no two records share one
//       (two records on one x-name would share one index file).
//   F5  next_xindex is meaningful in record 0 only.
// The file changes whole only through AtomicFile (creation and repair), so
// a process killed at any point leaves the old table, an empty file (a
// creation that died before its rename) or the new table. An empty file
// counts as out of order and is rebuilt by the next load.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "foundation/host/le_bytes.h"
#include "foundation/host/unique_fd.h"
#include "tarnwick_folders.h"

namespace tw::folders {

constexpr size_t kRecSize = FOLDER_REC_SIZE;
constexpr int kDefaultCount = FOLDER_DEFAULT_COUNT;
// Tree-order loading and path building keep at most this many ancestors.
constexpr int kMaxDepth = 100;

static_assert(sizeof(FolderRecord) == 292);
static_assert(offsetof(FolderRecord, xdir) == 0);
static_assert(offsetof(FolderRecord, parent) == 32);
static_assert(offsetof(FolderRecord, title) == 64);
static_assert(offsetof(FolderRecord, mark) == 104);
static_assert(offsetof(FolderRecord, kind) == 105);
static_assert(offsetof(FolderRecord, quota_flags) == 106);
static_assert(offsetof(FolderRecord, reserved1) == 107);
static_assert(offsetof(FolderRecord, next_xindex) == 128);
static_assert(offsetof(FolderRecord, reserved2) == 132);
static_assert(offsetof(FolderRecord, caption) == 144);
static_assert(offsetof(FolderRecord, reserved3) == 224);
static_assert(offsetof(FolderRecord, pop3_opt) == 228);
static_assert(offsetof(FolderRecord, flag) == 230);
static_assert(offsetof(FolderRecord, pwd_flag) == 232);
static_assert(offsetof(FolderRecord, charset) == 233);
static_assert(offsetof(FolderRecord, reserved6) == 234);

// next_xindex is the record's one integer. On a little-endian host the
// memory image is the file image; elsewhere it is swapped on the way in and
// out (the swap is its own inverse).
inline void SwapToFile(FolderRecord &r) {
    if constexpr (std::endian::native != std::endian::little) {
        uint8_t le[4];
        StoreLE32(le, r.next_xindex);
        memcpy(&r.next_xindex, le, 4);
    }
}
inline void SwapFromFile(FolderRecord &r) { SwapToFile(r); }

// A text field as a view, up to its first NUL or its full width (a field
// from disk need not be terminated).
template <size_t N> std::string_view Field(const char (&f)[N]) { return std::string_view(f, strnlen(f, N)); }

// The five default folders in table order, then the sixth entry of the
// table (empty x-name) that ends it.
extern const FolderRecord kDefaults[kDefaultCount + 1];
// The backup folder, added at creation only when its index already exists.
extern const FolderRecord kBackup;

// The default record with this x-name, or null.
const FolderRecord *DefaultFor(std::string_view xdir);

// rec's title and caption replaced by the translations of the keys they
// hold (lang_env with the user's language). With keep_untranslated a text
// that has no translation stays as it is instead of becoming empty.
void TranslateKeys(FolderRecord &rec, bool keep_untranslated = false);
// The same for a record marked FOLDER_KIND_DEFAULT; others are untouched.
inline void TranslateIfDefault(FolderRecord &rec) {
    if (rec.kind & FOLDER_KIND_DEFAULT) TranslateKeys(rec);
}

// home + "/" + name into out (TW_PATH_MAX bytes); false for a refused ID
// or a path that does not fit.
bool UserPath(const char *uid, const char *name, char *out);
// home + "/" + xdir + ".DIR".
bool IndexPath(const char *home, std::string_view xdir, char *out, size_t size);

// The whole table without a lock (every rewrite is a rename, so a reader
// sees the old file or the new one). The record count in *count; null when
// the file cannot be read or holds no whole record. empty is set when the
// file was read and had no bytes at all.
FolderRecord *ReadTable(const char *uid, int *count, bool *empty);

// F1-F4 over a table's raw bytes.
bool TableInOrder(const char *data, size_t size);

}  // namespace tw::folders
