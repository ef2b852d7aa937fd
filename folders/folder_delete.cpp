// Removing folders: folder_del takes away an empty, childless folder;
// the purges empty the trash or a subtree (deleting the messages and then
// the folders), and folder_delete_subfolder sends a folder's messages and
// subfolders to the trash.
//
// folder_del holds the folder's index lock from the emptiness check until
// its index file is gone, and checks for children on the table read under
// the table's lock: a message delivered or moved into the folder meanwhile
// either arrives before the check (the folder stays) or after the index is
// removed, never into an index that is then deleted.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "folders/folder_edit.h"
#include "foundation/host/text.h"
#include "tarnwick_foundation.h"
#include "tarnwick_mailstore.h"

using namespace tw::folders;

namespace {

constexpr const char *kTrash = "@.trash";

// Empties a folder (protected messages stay) and, unless it is the trash
// or keep is set, removes it.
int PurgeOne(const char *uid, const char *xname, int keep) {
    if (!uid || !*uid || !xname || !*xname) return 0;
    MSG_MoveAll(uid, xname, "");
    quota_cache_clear(uid);
    if (strcmp(xname, kTrash) != 0 && !keep) folder_del(uid, xname);
    return 1;
}

// The x-names of xname's subtree in tree order (xname first): the records
// that follow it in the tree-order table for as long as each lies inside
// the subtree. false when the table cannot be loaded or has no xname.
bool SubtreeOf(const char *uid, const char *xname, std::vector<std::string> &out) {
    out.clear();
    int n = 0;
    FolderRecord *recs = folder_load_all(uid, &n, FOLDER_LOAD_KEYS);
    if (!recs) return false;
    int from = -1;
    for (int i = 0; i < n && from < 0; ++i)
        if (Field(recs[i].xdir) == xname) from = i;
    for (int i = from; from >= 0 && i < n && recs[i].xdir[0]; ++i) {
        if (!Reaches(recs, n, Field(recs[i].xdir), xname)) break;
        out.emplace_back(Field(recs[i].xdir));
    }
    folder_unload_all(recs);
    return from >= 0;
}

}  // namespace

extern "C" int folder_del(const char *uid, const char *xname) {
    if (!uid || !*uid || !xname || !*xname) return 0;
    // Opened for writing so the index lock is exclusive and held until the
    // index file is gone; a missing index is not made by this open.
    const char *idx = MBX_IdxFileGet(uid, xname);
    struct stat st;
    if (!*idx || ::stat(idx, &st) != 0) return 0;
    MBX_HANDLE h;
    if (MBX_Open(&h, uid, xname, MBX_FLAG_WRITE) != 0) return 0;
    int removed = 0;
    MIDX_INFO info;
    if (MBX_InfoGet(&h, &info) == 0 && info.count == 0) {
        TableEdit t;
        if (t.open(uid)) {
            int pos = Find(t.recs, xname);
            bool child = false;
            for (const FolderRecord &r : t.recs) child = child || Field(r.parent) == xname;
            if (pos >= 0 && !IsDefault(t.recs[pos]) && !child) {
                t.recs.erase(t.recs.begin() + pos);
                if (t.commit()) {
                    char path[TW_PATH_MAX];
                    if (IndexPath(t.home(), xname, path, sizeof path)) unlink(path);
                    removed = 1;
                }
            }
        }
    }
    MBX_Close(&h);
    return removed;
}

extern "C" int folder_trash_purge(const char *uid, int keep) {
    if (!uid || !*uid) return 0;
    std::vector<std::string> names;
    if (!SubtreeOf(uid, kTrash, names)) return 0;
    for (const std::string &x : names) PurgeOne(uid, x.c_str(), keep);
    return 1;
}

extern "C" int folder_purge_subfolder(const char *uid, const char *xname) {
    if (!uid || !*uid || !xname || !*xname) return 0;
    std::vector<std::string> names;
    if (!SubtreeOf(uid, xname, names)) return 0;
    for (const std::string &x : names) PurgeOne(uid, x.c_str(), 0);
    return 1;
}

extern "C" int folder_delete_subfolder(const char *uid, const char *xname) {
    if (!uid || !*uid || !xname || !*xname) return 0;
    std::vector<std::string> names;
    if (!SubtreeOf(uid, xname, names)) return 0;
    MSG_MoveAll(uid, xname, kTrash);
    for (size_t i = 1; i < names.size(); ++i) folder_move(uid, kTrash, names[i].c_str());
    return 1;
}
