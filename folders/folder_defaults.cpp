// default_folders_create: a user's table is made on first use and put back
// in order (invariants F1-F4 of folder_format.h) whenever it is found out
// of order. Both write the whole table to a temporary file and rename it
// over ".FOLDER" (AtomicFile) while holding the exclusive lock on the file
// they replace, so a process killed at any point leaves the old table or
// the new one, never a part; a creation killed before its rename leaves an
// empty file, which the next load repairs. A writer that waited for the
// lock finds the file it opened replaced and reopens it (LockedFile), and
// a repair looks again once it holds the lock, so two processes never
// repair one table twice.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "folders/folder_format.h"
#include "foundation/host/atomic_file.h"
#include "foundation/host/file_read.h"
#include "foundation/host/locked_file.h"
#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"

namespace tw::folders {
namespace {

// The message directory and the default folders' empty index files, made
// before the table that names them is renamed into place (the rename's
// directory sync then makes them durable too). False when an index file
// can be neither found nor made.
bool MakeDefaultFiles(const char *uid, const char *home) {
    char path[TW_PATH_MAX];
    if (snprintf(path, sizeof path, "%s/%s", home, layout::kMsgDir) < static_cast<int>(sizeof path))
        mkdir(path, 0700);  // an existing directory is fine
    for (int i = 0; i < kDefaultCount; ++i) {
        if (!IndexPath(home, Field(kDefaults[i].xdir), path, sizeof path)) return false;
        UniqueFd fd(OpenFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600));
        if (!fd && errno != EEXIST) {
            LOG_FileLine(TW_ErrorLog(), "default_folders_create ->create %s error(%d): %s", path, errno, uid);
            return false;
        }
    }
    return true;
}

bool BackupIndexExists(const char *home) {
    char path[TW_PATH_MAX];
    struct stat st;
    return IndexPath(home, Field(kBackup.xdir), path, sizeof path) && ::stat(path, &st) == 0;
}

// A new user's table: the five default folders, and the backup folder
// when its index file is already there.
std::vector<FolderRecord> NewTable(const char *home) {
    std::vector<FolderRecord> recs(kDefaults, kDefaults + kDefaultCount);
    if (BackupIndexExists(home)) {
        recs.push_back(kBackup);
        TranslateKeys(recs.back());
    }
    return recs;
}

// Writes recs over path through a temporary file; true once renamed.
bool WriteTable(const char *path, std::vector<FolderRecord> &recs) {
    for (FolderRecord &r : recs) SwapToFile(r);
    AtomicFile out(path, 0600);
    out.write(recs.data(), recs.size() * kRecSize);
    return out.commit() == 0;
}

// The repaired table: the five default records first, each keeping the
// password flag, POP3 option and flag of the stored record it replaces
// (the first one with its x-name), and record 0 the stored next_xindex;
// then the stored records in order, without those on a default x-name
// (replaced), without empty or repeated x-names (F4), and with the default
// mark taken off any other record, whose keys are translated.
std::vector<FolderRecord> RepairedTable(const char *data, size_t size) {
    size_t n = size / kRecSize;
    std::vector<FolderRecord> old(n);
    if (n) memcpy(old.data(), data, n * kRecSize);
    for (FolderRecord &r : old) SwapFromFile(r);

    std::vector<FolderRecord> out(kDefaults, kDefaults + kDefaultCount);
    if (n) out[0].next_xindex = old[0].next_xindex;
    // Views into kDefaults and `old`, which stay put while `out` grows.
    std::unordered_set<std::string_view> taken;
    for (int i = 0; i < kDefaultCount; ++i) {
        FolderRecord &d = out[i];
        taken.insert(Field(kDefaults[i].xdir));
        for (const FolderRecord &r : old) {
            if (Field(r.xdir) != Field(d.xdir)) continue;
            d.pwd_flag = r.pwd_flag;
            d.pop3_opt = r.pop3_opt;
            d.flag = r.flag;
            break;
        }
    }
    for (const FolderRecord &r : old) {
        std::string_view name = Field(r.xdir);
        if (name.empty() || !taken.insert(name).second) continue;
        FolderRecord kept = r;
        kept.mark = 0;
        if (kept.kind & FOLDER_KIND_DEFAULT) {
            kept.kind &= static_cast<uint8_t>(~FOLDER_KIND_DEFAULT);
            TranslateKeys(kept, true);
        }
        out.push_back(kept);
    }
    return out;
}

// Rebuilds an out-of-order table under its exclusive lock, after looking
// again once the lock is held: the table read without the lock may have
// been one another process was making or repairing. True when the table
// is in order afterwards.
bool ReplaceDefaultFolder(const char *uid, const char *home, const char *path) {
    LockedFile held;
    if (!held.open(path, O_RDWR, 0, MFILE_LOCK_EX)) return false;
    WholeFile file;
    if (ReadWholeFd(held.fd(), layout::kFolderTableCap, file) != WholeRead::kOk) return false;
    if (TableInOrder(file.data.get(), file.size)) return true;  // made or repaired while we waited
    // An empty file is a creation that has not renamed its table into place
    // yet (its creator opened the file but has not locked it) or one killed
    // before that: it is made like a new table, with nothing to report.
    std::vector<FolderRecord> recs;
    if (file.size == 0) {
        recs = NewTable(home);
    } else {
        LOG_FileLine(TW_ErrorLog(), "replace .FOLDER: %s", uid);
        recs = RepairedTable(file.data.get(), file.size);
    }
    return MakeDefaultFiles(uid, home) && WriteTable(path, recs);
}

// Makes a new table. 0 made, -1 failed, 1 when another process made it
// first (the caller checks it then).
int CreateTable(const char *uid, const char *home, const char *path) {
    LockedFile held;
    if (!held.open(path, O_RDWR | O_CREAT, 0600, MFILE_LOCK_EX)) {
        LOG_FileLine(TW_ErrorLog(), "default_folders_create ->open .FOLDER for creation error(%d): %s", errno, uid);
        return -1;
    }
    if (held.st().st_size != 0) return 1;
    if (!MakeDefaultFiles(uid, home)) return -1;
    std::vector<FolderRecord> recs = NewTable(home);
    if (WriteTable(path, recs)) return 0;
    LOG_FileLine(TW_ErrorLog(), "default_folders_create ->write .FOLDER error(%d): %s", errno, uid);
    return -1;
}

}  // namespace
}  // namespace tw::folders

using namespace tw::folders;

extern "C" int default_folders_create(const char *uid) {
    char path[TW_PATH_MAX];
    if (!uid || !*uid || !UserPath(uid, tw::layout::kFolderTable, path)) return -2;
    char home[TW_PATH_MAX];
    tw::CopyText(home, user_home(uid));

    struct stat st;
    if (::stat(path, &st) != 0) {
        int rc = CreateTable(uid, home, path);
        if (rc <= 0) return rc;
    }
    char *data = nullptr;
    int len = 0;
    if (tw::ReadFileCapped(path, tw::layout::kFolderTableCap, &data, &len) != 0) {
        LOG_FileLine(TW_ErrorLog(), "same_default_folder->folder_mem_load fail : %s", uid);
        return 0;
    }
    std::unique_ptr<char, tw::FreeDeleter> owner(data);
    if (TableInOrder(data, static_cast<size_t>(len))) return 0;
    if (!ReplaceDefaultFolder(uid, home, path)) LOG_FileLine(TW_ErrorLog(), "replace_default_folder fail : %s", uid);
    return 0;
}
