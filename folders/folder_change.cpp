// Changing folders in place: writing a record back (folder_update),
// renaming, moving to another parent, sending a tree to the trash, and
// swapping siblings. Each change is one TableEdit: its checks run on the
// records read under the table's exclusive lock and the table is rewritten
// whole, so a move cannot close a loop that another process opened
// meanwhile and a swap never leaves one folder twice in the table.
#include <cstdlib>
#include <cstring>

#include "folders/folder_edit.h"
#include "foundation/host/text.h"
#include "tarnwick_cgi.h"
#include "tarnwick_foundation.h"

using namespace tw::folders;

namespace {

constexpr const char *kTrash = "@.trash";

// The x-name of a display path as a copy (folder_getxname's buffer is
// reused by the next call); false when the path names no folder.
bool XnameOf(const char *uid, const char *path, char (&out)[sizeof(FolderRecord::xdir) + 1]) {
    const char *x = path ? folder_getxname(uid, path) : nullptr;
    return x && tw::CopyText(out, x);
}

// The nearest sibling of recs[pos] before it (step -1) or after it (+1).
int Sibling(const FolderRecord *recs, int n, int pos, int step) {
    for (int i = pos + step; i >= 0 && i < n; i += step)
        if (Field(recs[i].parent) == Field(recs[pos].parent)) return i;
    return -1;
}

// The sibling a swap would exchange xname with, or -1 when it is refused:
// the folder must exist and not be a default folder; swapping up, the
// earlier sibling must not be one either.
int SwapPartner(const FolderRecord *recs, int n, const char *xname, int step, int *pos) {
    *pos = -1;
    if (!recs || !xname || !*xname) return -1;
    for (int i = 0; i < n && *pos < 0; ++i)
        if (Field(recs[i].xdir) == xname) *pos = i;
    if (*pos < 0 || IsDefault(recs[*pos])) return -1;
    int other = Sibling(recs, n, *pos, step);
    if (other < 0 || (step < 0 && IsDefault(recs[other]))) return -1;
    return other;
}

int Swap(const char *uid, const char *xname, int step, const char *who) {
    if (!uid || !*uid || !xname || !*xname) return 0;
    TableEdit t;
    if (!t.open(uid)) {
        LOG_FileLine(TW_ErrorLog(), "%s->folder_mem_load fail : %s", who, uid);
        return 0;
    }
    int pos = -1;
    int other = SwapPartner(t.recs.data(), static_cast<int>(t.recs.size()), xname, step, &pos);
    if (other < 0) return 0;
    std::swap(t.recs[pos], t.recs[other]);
    // next_xindex belongs to record 0, which is a default folder and never
    // swapped; the field stays where it is.
    return t.commit() ? 1 : 0;
}

int AllowSwap(const FolderRecord *recs, int count, const char *uid, const char *xname, int step, const char *who) {
    FolderRecord *loaded = nullptr;
    if (!recs) {
        if (!uid || !*uid) return 0;
        loaded = folder_mem_load(uid, &count);
        if (!loaded) {
            LOG_FileLine(TW_ErrorLog(), "%s->folder_mem_load fail : %s", who, uid);
            return 0;
        }
        recs = loaded;
    }
    int pos = -1;
    int ok = SwapPartner(recs, count, xname, step, &pos) >= 0 ? 1 : 0;
    folder_mem_unload(loaded);
    return ok;
}

}  // namespace

extern "C" int folder_update(const char *uid, const char *xname, FolderRecord rec) {
    if (!uid || !*uid || !xname || !*xname) return 0;
    char title[sizeof rec.title + 1];
    tw::CopyText(title, Field(rec.title));
    if (!TitleSafe(title)) {
        LOG_FileLine(TW_ErrorLog(), "folder_update() fail : unsafe character in title");
        return 0;
    }
    TableEdit t;
    if (!t.open(uid)) return 0;
    int pos = Find(t.recs, xname);
    if (pos < 0) return 0;
    const FolderRecord &old = t.recs[pos];
    // The record keeps its x-name (one index file per record), and a
    // default folder its stored keys, kind and quota flags: a record read
    // with folder_get carries translated texts, which must not be stored.
    memcpy(rec.xdir, old.xdir, sizeof rec.xdir);
    if (IsDefault(old)) {
        memcpy(rec.title, old.title, sizeof rec.title);
        memcpy(rec.caption, old.caption, sizeof rec.caption);
        rec.kind = old.kind;
        rec.quota_flags = old.quota_flags;
        memset(rec.parent, 0, sizeof rec.parent);
    }
    rec.next_xindex = old.next_xindex;
    t.recs[pos] = rec;
    return t.commit() ? 1 : 0;
}

extern "C" int ML_folder_update_title(const char *uid, const char *xname, const char *title, int charset) {
    if (!uid || !*uid || !xname || !*xname || !title || !*title) return 0;
    // The sibling check and the new title are made on one locked read, so
    // two renames to one title cannot both pass the check.
    TableEdit t;
    if (!t.open(uid)) return -3;
    const int pos = Find(t.recs, xname);
    if (pos < 0 || IsDefault(t.recs[pos])) return -3;
    FolderRecord &r = t.recs[pos];
    char parent[sizeof r.parent + 1];
    tw::CopyText(parent, Field(r.parent));
    if (TitleTaken(t.recs, parent, title)) return -2;
    memset(r.title, 0, sizeof r.title);
    MLG_NCopy(r.title, sizeof r.title, title, MLG_CharsetValToOpt(charset));
    r.charset = static_cast<uint8_t>(charset);
    char stored[sizeof r.title + 1];
    tw::CopyText(stored, Field(r.title));
    if (!TitleSafe(stored)) {
        LOG_FileLine(TW_ErrorLog(), "folder_update() fail : unsafe character in title");
        return 0;
    }
    return t.commit() ? 1 : 0;
}

extern "C" int folder_update_title(const char *uid, const char *xname, const char *title) {
    return ML_folder_update_title(uid, xname, title, 0);
}

extern "C" int ML_folder_Xrename(const char *uid, const char *path, const char *title, int charset) {
    char xname[sizeof(FolderRecord::xdir) + 1];
    if (!XnameOf(uid, path, xname)) return -3;
    return ML_folder_update_title(uid, xname, title, charset);
}

extern "C" int folder_Xrename(const char *uid, const char *path, const char *title) {
    return ML_folder_Xrename(uid, path, title, 0);
}

extern "C" int folder_loop(const FolderRecord *recs, int count, const char *uid, const char *start,
                           const char *target) {
    if (!start || !target) return 0;
    if (strcmp(start, target) == 0) return 1;
    FolderRecord *loaded = nullptr;
    if (!recs) {
        if (!uid || !*uid) return 0;
        loaded = folder_mem_load(uid, &count);
        if (!loaded) {
            LOG_FileLine(TW_ErrorLog(), "folder_loop->folder_mem_load fail : %s", uid);
            return 0;
        }
        recs = loaded;
    }
    int found = Reaches(recs, count, start, target) ? 1 : 0;
    folder_mem_unload(loaded);
    return found;
}

extern "C" int folder_move(const char *uid, const char *parent, const char *xname) {
    if (!uid || !*uid || !xname || !*xname) return 0;
    if (!parent) parent = "";
    TableEdit t;
    if (!t.open(uid)) return 0;
    int n = static_cast<int>(t.recs.size());
    if (*parent && Reaches(t.recs.data(), n, parent, xname)) return 0;
    int pos = Find(t.recs, xname);
    if (pos < 0) return -3;
    if (*parent && Find(t.recs, parent) < 0) return -3;
    if (IsDefault(t.recs[pos])) return -3;
    FolderRecord &rec = t.recs[pos];
    FolderRecord shown = rec;
    TranslateIfDefault(shown);
    if (TitleTaken(t.recs, parent, Field(shown.title))) return -2;
    // The moved subtree must stay within the depth every tree walk follows.
    int below = *parent ? Depth(t.recs, parent) + 1 : 0;
    if (below + SubtreeHeight(t.recs, xname) >= kMaxDepth) return 0;
    memset(rec.parent, 0, sizeof rec.parent);
    tw::CopyText(rec.parent, parent);
    return t.commit() ? 1 : 0;
}

extern "C" int folder_Xmove(const char *uid, const char *parent_path, const char *path) {
    char parent[sizeof(FolderRecord::xdir) + 1] = "";
    if (!parent_path || strcmp(parent_path, "/") != 0) {
        if (!XnameOf(uid, parent_path, parent)) return -3;
    }
    char xname[sizeof(FolderRecord::xdir) + 1];
    if (!XnameOf(uid, path, xname)) return -3;
    return folder_move(uid, parent, xname);
}

extern "C" int folder_del_tree(const char *uid, const char *xname) {
    if (!uid || !*uid || !xname || !*xname) return 0;
    return folder_move(uid, kTrash, xname);
}

extern "C" int folder_Xdel(const char *uid, const char *path) {
    char xname[sizeof(FolderRecord::xdir) + 1];
    if (!XnameOf(uid, path, xname)) return -3;
    return folder_del_tree(uid, xname);
}

extern "C" int folder_swap_up(const char *uid, const char *xname) { return Swap(uid, xname, -1, "folder_swap_up"); }

extern "C" int folder_swap_down(const char *uid, const char *xname) {
    return Swap(uid, xname, +1, "folder_swap_down");
}

extern "C" int is_allow_fdr_swp_up(const FolderRecord *recs, int count, const char *uid, const char *xname) {
    return AllowSwap(recs, count, uid, xname, -1, "is_allow_fdr_swp_up");
}

extern "C" int is_allow_fdr_swp_dwn(const FolderRecord *recs, int count, const char *uid, const char *xname) {
    return AllowSwap(recs, count, uid, xname, +1, "is_allow_fdr_swp_dwn");
}

extern "C" int is_folder_have_child(const char *uid, const char *xname) {
    if (!uid || !*uid || !xname || !*xname) return 0;
    int n = 0;
    FolderRecord *recs = folder_mem_load(uid, &n);
    int found = 0;
    for (int i = 0; i < n && !found; ++i)
        if (Field(recs[i].parent) == xname) found = 1;
    folder_mem_unload(recs);
    return found;
}
