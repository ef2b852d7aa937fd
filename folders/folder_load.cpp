// Loading the folder table: the stored records as they are
// (folder_mem_load), in tree order (folder_load_all), the record count
// (folder_count) and a record's position in an open table
// (folder_xdir2fid).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "folders/folder_format.h"
#include "foundation/host/locked_file.h"
#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"

using namespace tw::folders;

extern "C" FolderRecord *folder_mem_load(const char *uid, int *count) {
    int n = 0;
    bool empty = false;
    FolderRecord *recs = (uid && *uid) ? ReadTable(uid, &n, &empty) : nullptr;
    if (count) *count = n;
    if (recs || !uid || !*uid) return recs;
    char path[TW_PATH_MAX];
    if (!UserPath(uid, tw::layout::kFolderTable, path)) return nullptr;
    if (empty)
        LOG_FileLine(TW_ErrorLog(), "%s %s", "folder_mem_load() -- MFILE_Read: read empty file", path);
    else
        LOG_FileLine(TW_ErrorLog(), "%s %s", "folder_mem_load() -- MFILE_Read fail", path);
    return nullptr;
}

extern "C" void folder_mem_unload(FolderRecord *recs) { free(recs); }

namespace {

// The default table as a user without a file sees it: the five default
// folders and the empty record that ends the table.
FolderRecord *DefaultTableCopy(int mode) {
    auto *out = static_cast<FolderRecord *>(malloc(sizeof kDefaults));
    if (!out) return nullptr;
    memcpy(out, kDefaults, sizeof kDefaults);
    if (!(mode & FOLDER_LOAD_KEYS))
        for (int i = 0; i < kDefaultCount; ++i) TranslateKeys(out[i]);
    return out;
}

bool ChildOf(const FolderRecord &r, std::string_view parent) { return Field(r.parent) == parent; }

// Depth-first emission: every top-level record in file order, each followed
// by its descendants, siblings in file order. `mark` bit 0x01 on the loaded
// copy says a record is taken. Records under a missing parent, or deeper
// than kMaxDepth, are never reached and leave their output slots zeroed.
void EmitTreeOrder(FolderRecord *recs, int n, FolderRecord *out, int mode) {
    static char stack[kMaxDepth][72];
    int emitted = 0;
    auto take = [&](FolderRecord &r) {
        r.mark |= 0x01;
        out[emitted] = r;
        out[emitted].mark = 0;
        if (!(mode & FOLDER_LOAD_KEYS)) TranslateIfDefault(out[emitted]);
        ++emitted;
    };
    for (int i = 0; i < n; ++i) recs[i].mark = 0;
    for (int top = 0; top < n; ++top) {
        FolderRecord &t = recs[top];
        if (t.parent[0] != '\0' || (t.mark & 0x01)) continue;
        take(t);
        int depth = 0;
        tw::CopyText(stack[depth++], Field(t.xdir));
        while (depth > 0) {
            int found = -1;
            if (depth < kMaxDepth)
                for (int i = 0; i < n && found < 0; ++i)
                    if (!(recs[i].mark & 0x01) && ChildOf(recs[i], stack[depth - 1])) found = i;
            if (found < 0) {
                --depth;
                continue;
            }
            take(recs[found]);
            tw::CopyText(stack[depth++], Field(recs[found].xdir));
        }
    }
}

}  // namespace

extern "C" FolderRecord *folder_load_all(const char *uid, int *count, int mode) {
    if (count) *count = 0;
    if (!uid || !*uid || user_exist(uid) == 0) {
        FolderRecord *out = DefaultTableCopy(mode);
        if (out && count) *count = kDefaultCount;
        return out;
    }
    if (default_folders_create(uid) < 0) {
        LOG_FileLine(TW_ErrorLog(), "default_folders_create -> create .FOLDER or Default Folder Failed: %s", uid);
        return nullptr;
    }
    int n = 0;
    FolderRecord *recs = folder_mem_load(uid, &n);
    if (!recs) {
        LOG_FileLine(TW_ErrorLog(), "folder_load_all->folder_mem_load fail : %s", uid);
        return nullptr;
    }
    auto *out = static_cast<FolderRecord *>(calloc(static_cast<size_t>(n), sizeof(FolderRecord)));
    if (out) {
        EmitTreeOrder(recs, n, out, mode);
        if (count) *count = n;
    }
    folder_mem_unload(recs);
    return out;
}

extern "C" void folder_unload_all(FolderRecord *recs) { free(recs); }

extern "C" int folder_count(const char *uid) {
    char path[TW_PATH_MAX];
    if (!uid || !*uid) return 0;
    if (!UserPath(uid, tw::layout::kFolderTable, path)) return -1;
    // Inside a writer of this process the shared lock nests under the
    // writer's exclusive one (MFILE_Lock keeps the outer hold), and closing
    // this descriptor leaves that hold alone.
    tw::LockedFile held;
    if (!held.open(path, O_RDONLY, 0, MFILE_LOCK_SH)) return -1;
    off_t size = held.st().st_size;
    return size == 0 ? 0 : static_cast<int>((size + 1) / static_cast<off_t>(kRecSize));
}

extern "C" int folder_xdir2fid(int fd, const char *xname) {
    if (fd < 0 || !xname) return -1;
    std::string_view want(xname);
    FolderRecord rec;
    for (int pos = 0;; ++pos) {
        size_t got = 0;
        while (got < kRecSize) {
            ssize_t r = read(fd, reinterpret_cast<char *>(&rec) + got, kRecSize - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return -1;
            got += static_cast<size_t>(r);
        }
        if (Field(rec.xdir) == want) return pos;
    }
}
