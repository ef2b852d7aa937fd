// TableEdit and the shared rules of the operations that change a folder
// table (see folder_edit.h).
#include <cerrno>
#include <cstring>

#include "folders/folder_edit.h"
#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "tarnwick_cgi.h"

namespace tw::folders {

// Returns false when the table holds less than one whole record, so a caller never gets an empty
// recs with success; bytes past the last whole record are dropped by the division.
bool TableEdit::open(const char *uid) {
    recs.clear();
    if (!uid || !*uid || !UserPath(uid, layout::kFolderTable, path_)) return false;
    // Creates a missing table and repairs one out of order, so the records
    // read below start with the five default folders.
    if (default_folders_create(uid) < 0) return false;
    CopyText(home_, user_home(uid));
    if (!file_.Open(path_, false, layout::kFolderTableCap)) return false;
    size_t n = file_.bytes().size() / kRecSize;
    if (n == 0) return false;
    recs.resize(n);
    memcpy(recs.data(), file_.bytes().data(), n * kRecSize);
    for (FolderRecord &r : recs) SwapFromFile(r);
    return true;
}

bool TableEdit::commit() {
    // The swap and mark clearing act on a copy, so recs stays in memory byte order and usable
    // after commit.
    std::vector<FolderRecord> out = recs;
    for (FolderRecord &r : out) {
        r.mark = 0;
        SwapToFile(r);
    }
    return file_.Replace(std::string_view(reinterpret_cast<const char *>(out.data()), out.size() * kRecSize));
}

int Find(const std::vector<FolderRecord> &recs, std::string_view xname) {
    for (size_t i = 0; i < recs.size(); ++i)
        if (Field(recs[i].xdir) == xname) return static_cast<int>(i);
    return -1;
}

bool TitleSafe(const char *title) {
    if (!title || !*title) return false;
    // Only the title field's width is scanned, so bytes beyond it are never checked.
    size_t len = strnlen(title, sizeof(FolderRecord::title));
    for (size_t i = 0; i < len; ++i) {
        auto c = static_cast<unsigned char>(title[i]);
        if (c < 0x20 || c == 0x7f) return false;
        // A "/" passes only where MLG_IsHalf returns 2 for its position; a plain "/" splits
        // display paths, which BuildPath joins with "/".
        if (c == '/' && MLG_IsHalf(title, static_cast<int>(i), MLG_OPT_DBCS) != 2) return false;
    }
    return true;
}

bool TitleTaken(const std::vector<FolderRecord> &recs, const char *parent, std::string_view title) {
    // Taken by value so that translating a default record's title leaves recs untouched.
    for (FolderRecord r : recs) {
        if (parent && Field(r.parent) != parent) continue;
        TranslateIfDefault(r);
        if (Field(r.title) == title) return true;
    }
    return false;
}

bool Reaches(const FolderRecord *recs, int n, std::string_view start, std::string_view target) {
    if (start == target) return true;
    std::string_view name = start;
    // At most n + 1 parent steps: with A's parent B and B's parent A and a target C, the walk goes
    // A, B, A, … and returns false instead of looping.
    for (int steps = 0; steps <= n; ++steps) {
        const FolderRecord *r = nullptr;
        for (int i = 0; i < n && !r; ++i)
            if (Field(recs[i].xdir) == name) r = &recs[i];
        if (!r || r->parent[0] == '\0') return false;
        name = Field(r->parent);
        if (name == target) return true;
    }
    return false;
}

int Depth(const std::vector<FolderRecord> &recs, std::string_view xname) {
    int level = folder_level(recs.data(), static_cast<int>(recs.size()), std::string(xname).c_str());
    // Caps the depth at kMaxDepth, the most ancestors that tree-order loading and path building
    // keep.
    return level < kMaxDepth ? level : kMaxDepth;
}

int SubtreeHeight(const std::vector<FolderRecord> &recs, std::string_view xname) {
    // Breadth-first by levels; more than kMaxDepth levels stops the count.
    std::vector<std::string_view> level{xname};
    int height = 0;
    while (height < kMaxDepth) {
        std::vector<std::string_view> next;
        // Example: if X has children Y and Z, and Y has a child W, the levels are {Y, Z} and then
        // {W}, giving a height of 2.
        for (const FolderRecord &r : recs)
            for (std::string_view p : level)
                if (Field(r.parent) == p) {
                    next.push_back(Field(r.xdir));
                    // Stops one record from being added twice when the same name appears twice in
                    // level.
                    break;
                }
        if (next.empty()) break;
        ++height;
        level.swap(next);
    }
    return height;
}

}  // namespace tw::folders
