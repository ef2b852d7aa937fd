// Address-book categories ".CATEGORY": fixed 56-byte records replaced whole
// under the writer's lock, the default list made from the language's
// "DEFAULT_CATEGORY" text when a book has no file yet, the default
// category, and matching an index record against a category.
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/host/file_read.h"
#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "personal/adbook_format.h"
#include "personal/adbook_internal.h"
#include "foundation/host/locked_rewrite.h"
#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"

// The file is the records' memory image, which is little-endian here.
static_assert(std::endian::native == std::endian::little, "category records are stored little-endian");

namespace {

using Categories = std::vector<ADB_CATEGORY>;

// Only whole records are kept: 120 bytes give 120 / 56 = 2 records and the 8 bytes left over are
// dropped. Each name gets a terminator in its last byte, so every name ends inside its own field
// whatever the file holds.
void Decode(std::string_view bytes, Categories &out) {
    size_t n = bytes.size() / sizeof(ADB_CATEGORY);
    out.resize(n);
    if (n) memcpy(out.data(), bytes.data(), n * sizeof(ADB_CATEGORY));
    for (ADB_CATEGORY &c : out) c.name[sizeof c.name - 1] = '\0';
}

// The records of path; false when the file cannot be read (errno set).
bool Read(const char *path, Categories &out) {
    // Cleared first so that a failed read leaves no earlier records behind; a null path counts as
    // a failed read.
    out.clear();
    char *buf = nullptr;
    int len = 0;
    if (!path || tw::ReadFileCapped(path, tw::layout::kCategoriesCap, &buf, &len) != 0) return false;
    Decode(std::string_view(buf, static_cast<size_t>(len)), out);
    free(buf);
    return true;
}

// A view over the records' own memory, not a copy, so it is only valid while recs is; n of 0 gives
// an empty view.
std::string_view Bytes(const ADB_CATEGORY *recs, size_t n) {
    return {reinterpret_cast<const char *>(recs), n * sizeof(ADB_CATEGORY)};
}

// The language's default list: tab-separated names, trimmed, empty ones
// skipped, numbered from 1.
Categories DefaultCategories() {
    Categories out;
    std::string list = lang_env(nullptr, "DEFAULT_CATEGORY");
    size_t pos = 0;
    // The loop runs while pos <= size so that the piece after the last tab, or the whole text when
    // there is no tab, is taken too; "Family\t\tWork" yields "Family", "" and "Work", and the
    // empty one is skipped.
    while (pos <= list.size()) {
        size_t tab = list.find('\t', pos);
        if (tab == std::string::npos) tab = list.size();
        std::string name = list.substr(pos, tab - pos);
        StrTrim(name.data());
        // The trim edits the buffer in place without changing the string's size, so the size is
        // reset to the new C-string length.
        name.resize(strlen(name.c_str()));
        if (!name.empty()) {
            ADB_CATEGORY c{};
            // Numbering comes from the count already kept, so skipped empty names leave no gaps:
            // the example above gives indexes 1 and 2.
            c.index = static_cast<int32_t>(out.size() + 1);
            tw::CopyText(c.name, name);
            out.push_back(c);
        }
        // At the last piece tab equals the size, so pos goes past it and the loop ends.
        pos = tab + 1;
    }
    return out;
}

// Creates a missing file from the default list; the records it holds after.
bool CreateDefaults(const char *path, Categories &out) {
    out = DefaultCategories();
    // An empty default list writes no file and reports success with no records.
    if (out.empty()) return true;
    tw::LockedRewrite file;
    bool ok = file.Open(path, true, tw::layout::kCategoriesCap);
    // Bytes already in the file mean another process created it since the failed read; its records
    // replace the defaults.
    if (ok && !file.bytes().empty()) {
        Decode(file.bytes(), out);  // another process was first
        return true;
    }
    if (!ok || !file.Replace(Bytes(out.data(), out.size()))) {
        file.RemoveIfEmpty();  // the next load tries again
        LOG_FileLine(TW_ErrorLog(), "load_category() -- create error %s", path);
        // Cleared so the caller sees no categories rather than defaults that were never stored.
        out.clear();
        return false;
    }
    return true;
}

bool CategoryPath(const char *owner, int kind, char *out, size_t size, bool create) {
    return tw::adbook::BookFile(owner, kind, tw::layout::kCategories, out, size, create);
}

}  // namespace

bool tw::adbook::CategoryIndexExists(const char *path, int index) {
    Categories cats;
    Read(path, cats);
    return find_category_index(cats.data(), static_cast<int>(cats.size()), index) != 0;
}

extern "C" {

// The caller owns *recs and must free it; with recs null only the count is returned.
int load_category(const char *path, ADB_CATEGORY **recs) {
    if (recs) *recs = nullptr;
    if (!path) return 0;
    Categories cats;
    if (!Read(path, cats)) {
        // Only a missing file leads to the default list; any other read error returns 0.
        if (errno != ENOENT) return 0;
        // A failed creation leaves cats empty, so the call returns 0.
        CreateDefaults(path, cats);
    }
    if (cats.empty() || !recs) return static_cast<int>(cats.size());
    *recs = static_cast<ADB_CATEGORY *>(malloc(cats.size() * sizeof(ADB_CATEGORY)));
    if (!*recs) return 0;
    memcpy(*recs, cats.data(), cats.size() * sizeof(ADB_CATEGORY));
    return static_cast<int>(cats.size());
}

// Returns -3 for a negative count, -1 for bad arguments or a failed open, -2 when the write fails
// and 0 on success.
int save_category(const char *path, const ADB_CATEGORY *recs, int count) {
    if (count < 0) return -3;
    if (!path || (count > 0 && !recs)) return -1;
    tw::LockedRewrite file;
    if (!file.Open(path, true, tw::layout::kCategoriesCap)) return -1;
    if (!file.Replace(Bytes(recs, static_cast<size_t>(count)))) {
        LOG_FileLine(TW_ErrorLog(), "addresslib.c -- cann't save category! %s", path);
        return -2;
    }
    return 0;
}

// The first record marked default wins; no marked record, or an unreadable file, gives
// ADB_CATEGORY_ALL.
int get_defcate(const char *path) {
    Categories cats;
    Read(path, cats);
    for (const ADB_CATEGORY &c : cats)
        if (c.is_default) return c.index;
    return ADB_CATEGORY_ALL;
}

int set_defcate(const char *path, int index) {
    if (!path) return -1;
    tw::LockedRewrite file;
    // Opened without creating, so a book with no category file returns 0 and gets no file.
    if (!file.Open(path, false, tw::layout::kCategoriesCap)) return 0;  // no categories
    Categories cats;
    Decode(file.bytes(), cats);
    if (cats.empty()) return 0;
    // The flags are read, changed and written back inside one open. An index matching no record
    // clears every flag, after which get_defcate returns ADB_CATEGORY_ALL.
    for (ADB_CATEGORY &c : cats) c.is_default = c.index == index ? 1 : 0;
    if (!file.Replace(Bytes(cats.data(), cats.size()))) {
        LOG_FileLine(TW_ErrorLog(), "addresslib.c -- cann't save category! %s", path);
        return -2;
    }
    return 0;
}

int get_category_name(const char *path, int index, char *out) {
    if (!out) return 1;
    // Emptied first, so a caller that ignores the return value still gets an empty name on a miss.
    out[0] = '\0';
    Categories cats;
    Read(path, cats);
    int at = find_category_index(cats.data(), static_cast<int>(cats.size()), index);
    if (!at) return 1;
    // at is 1-based, so the record is at at - 1.
    strcpy(out, cats[static_cast<size_t>(at - 1)].name);
    return 0;
}

// Returns a 1-based position so that 0 can mean not found: index 7 in the third record gives 3.
int find_category_index(const ADB_CATEGORY *recs, int count, int index) {
    for (int i = 0; recs && i < count; ++i)
        if (recs[i].index == index) return i + 1;
    return 0;
}

int find_category_name(const ADB_CATEGORY *recs, int count, const char *name) {
    for (int i = 0; recs && name && i < count; ++i)
        if (strncmp(recs[i].name, name, sizeof recs[i].name) == 0) return i + 1;
    return 0;
}

int category_index_match(const ADB_INDEX *rec, int index, const char *path) {
    // ADB_CATEGORY_ALL matches every record, even a null one.
    if (index == ADB_CATEGORY_ALL) return 1;
    if (!rec) return 0;
    // atoi gives 0 for a category text that is not a number.
    int own = atoi(rec->category);
    if (index != ADB_CATEGORY_NONE) return own == index ? 1 : 0;
    // ADB_CATEGORY_NONE matches the entries whose category number has no record in the file.
    return tw::adbook::CategoryIndexExists(path, own) ? 0 : 1;
}

int ADB_load_category(const char *owner, int kind, ADB_CATEGORY **recs) {
    char path[TW_PATH_MAX];
    // Passes create so the book directory is made, letting load_category write the default file.
    if (CategoryPath(owner, kind, path, sizeof path, true)) return load_category(path, recs);
    if (recs) *recs = nullptr;
    return 0;
}

int ADB_save_category(const char *owner, int kind, const ADB_CATEGORY *recs, int count) {
    char path[TW_PATH_MAX];
    // The count is checked before the path, so a negative count gives -3 even when the path would
    // fail.
    if (count < 0) return -3;
    return CategoryPath(owner, kind, path, sizeof path, true) ? save_category(path, recs, count) : -1;
}

int ADB_get_defcate(const char *owner, int kind) {
    char path[TW_PATH_MAX];
    // The read-only calls do not create the directory; a book with none reads as ADB_CATEGORY_ALL,
    // 0 or an empty name.
    return CategoryPath(owner, kind, path, sizeof path, false) ? get_defcate(path) : ADB_CATEGORY_ALL;
}

int ADB_set_defcate(const char *owner, int kind, int index) {
    char path[TW_PATH_MAX];
    return CategoryPath(owner, kind, path, sizeof path, false) ? set_defcate(path, index) : 0;
}

int ADB_get_category_name(const char *owner, int kind, int index, char *out) {
    char path[TW_PATH_MAX];
    if (CategoryPath(owner, kind, path, sizeof path, false)) return get_category_name(path, index, out);
    if (out) out[0] = '\0';
    return 1;
}

int ADB_category_index_match(const char *owner, int kind, const ADB_INDEX *rec, int index) {
    char path[TW_PATH_MAX];
    // With no book directory the path is empty, no category file is read, and an ADB_CATEGORY_NONE
    // query matches every record.
    if (!CategoryPath(owner, kind, path, sizeof path, false)) path[0] = '\0';
    return category_index_match(rec, index, path);
}

}  // extern "C"
