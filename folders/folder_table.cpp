// The folder table's shared pieces: the default folder records, the
// well-formedness check of a stored table, the unlocked whole-table read
// and the paths of a user's table and index files.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "folders/folder_format.h"
#include "foundation/host/file_read.h"
#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"

namespace tw::folders {

namespace {

// Copies at most N-1 characters and writes no terminator itself; the zeroed record from Default
// supplies it. For a 4-byte field, "@.sent" is stored as "@.s" followed by the zero byte.
template <size_t N> constexpr void SetText(char (&field)[N], const char *text) {
    for (size_t i = 0; i + 1 < N && text[i]; ++i) field[i] = text[i];
}

// A default-table record (constant-initialised: no work at start-up).
constexpr FolderRecord Default(const char *xdir, const char *title, const char *caption, uint8_t kind, uint8_t pop3_opt,
                               uint8_t flag) {
    FolderRecord r{};
    SetText(r.xdir, xdir);
    SetText(r.title, title);
    SetText(r.caption, caption);
    r.kind = kind;
    r.pop3_opt = pop3_opt;
    r.flag = flag;
    return r;
}

}  // namespace

// TableInOrder compares a stored table's first kDefaultCount records to these by position, so the
// order here is the order required on disk. The trailing all-zero record is never reached by
// DefaultFor, which stops at kDefaultCount.
constinit const FolderRecord kDefaults[kDefaultCount + 1] = {
    Default("@", "FOLDER1", "FOLDER1_TITLE", FOLDER_KIND_DEFAULT, 1, 1),
    Default("@.sent", "FOLDER3", "FOLDER3_TITLE", FOLDER_KIND_DEFAULT, 2, 2),
    Default("@.draft", "FOLDER5", "FOLDER5_TITLE", FOLDER_KIND_DEFAULT, 2, 2),
    Default("@.trash", "FOLDER2", "FOLDER2_TITLE", FOLDER_KIND_DEFAULT, 2, 2),
    Default("@.spam", "FOLDER6", "FOLDER6_TITLE", FOLDER_KIND_DEFAULT, 2, 2),
    FolderRecord{},
};

// Kind 0 keeps this record out of the default scan: DefaultFor cannot return it, and WithDefault
// treats a folder of this kind as a user folder.
constinit const FolderRecord kBackup = Default("@.backup", "FOLDER4", "FOLDER4_TITLE", 0, 2, 2);

// A linear scan by exact name. It gives nullptr for any name not in the default table, and callers
// then fall back to their own value.
const FolderRecord *DefaultFor(std::string_view xdir) {
    for (int i = 0; i < kDefaultCount; ++i)
        if (Field(kDefaults[i].xdir) == xdir) return &kDefaults[i];
    return nullptr;
}

namespace {

// The key is copied out first because CopyText overwrites the field with the looked-up text. Its
// N+1 bytes hold a full-width field with no terminator. With keep_untranslated, an empty lookup
// leaves the key in place; without it, the field becomes the empty text.
template <size_t N> void TranslateField(char (&field)[N], bool keep_untranslated) {
    char key[N + 1];
    CopyText(key, Field(field));
    const char *text = lang_env(nullptr, key);
    if (*text || !keep_untranslated) CopyText(field, text);
}

}  // namespace

void TranslateKeys(FolderRecord &rec, bool keep_untranslated) {
    TranslateField(rec.title, keep_untranslated);
    TranslateField(rec.caption, keep_untranslated);
}

bool UserPath(const char *uid, const char *name, char *out) { return tw::UserFilePath(uid, name, out, TW_PATH_MAX); }

// xdir is printed with %.*s, so it need not be zero-terminated. A truncated or failed snprintf
// yields false.
bool IndexPath(const char *home, std::string_view xdir, char *out, size_t size) {
    int n =
        snprintf(out, size, "%s/%.*s%s", home, static_cast<int>(xdir.size()), xdir.data(), layout::kIndexSuffix);
    return n > 0 && static_cast<size_t>(n) < size;
}

// A null result covers both failure and a table with no whole record; *empty tells an existing
// empty file apart. Bytes after the last whole record are ignored: 600 bytes make 2 records of
// 292, and the last 16 bytes are dropped.
FolderRecord *ReadTable(const char *uid, int *count, bool *empty) {
    *count = 0;
    *empty = false;
    char path[TW_PATH_MAX];
    if (!UserPath(uid, layout::kFolderTable, path)) return nullptr;
    char *data = nullptr;
    int len = 0;
    if (ReadFileCapped(path, layout::kFolderTableCap, &data, &len) != 0) return nullptr;
    *empty = len == 0;
    int n = len / static_cast<int>(kRecSize);
    // A short non-empty file (say 100 bytes) also ends here, with *empty left false.
    if (n == 0) {
        free(data);
        return nullptr;
    }
    // The reader's buffer is malloc'd with room for the terminating zero;
    // the records are its first n * 292 bytes.
    auto *recs = reinterpret_cast<FolderRecord *>(data);
    for (int i = 0; i < n; ++i) SwapFromFile(recs[i]);
    *count = n;
    return recs;
}

namespace {

// pop3_opt and flag are left out of the comparison, so a stored default folder may differ from the
// table in those bytes.
bool SameDefault(const FolderRecord &r, const FolderRecord &d) {
    return Field(r.xdir) == Field(d.xdir) && Field(r.title) == Field(d.title) && Field(r.caption) == Field(d.caption) &&
           r.kind == d.kind && r.quota_flags == d.quota_flags;
}

}  // namespace

bool TableInOrder(const char *data, size_t size) {
    if (size == 0 || size % kRecSize != 0) return false;  // F1
    size_t n = size / kRecSize;
    if (n < static_cast<size_t>(kDefaultCount)) return false;
    // Copied into a vector so that the records are read from aligned storage, whatever the
    // alignment of data.
    std::vector<FolderRecord> recs(n);
    memcpy(recs.data(), data, size);
    // F2, F3
    for (int i = 0; i < kDefaultCount; ++i)
        if (!SameDefault(recs[i], kDefaults[i])) return false;
    // The first record after the defaults must not carry the default kind.
    if (n > static_cast<size_t>(kDefaultCount) && (recs[kDefaultCount].kind & FOLDER_KIND_DEFAULT)) return false;
    std::vector<std::string_view> names;
    names.reserve(n);
    for (const FolderRecord &r : recs) {
        if (r.xdir[0] == '\0') return false;  // F4
        names.push_back(Field(r.xdir));
    }
    // After sorting, equal names sit side by side, so adjacent_find finds any name stored twice,
    // such as two "@.sent" records.
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) == names.end();  // F4
}

}  // namespace tw::folders
