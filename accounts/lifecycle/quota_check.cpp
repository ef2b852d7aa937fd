// The mailbox quota: the user's quota (level quota plus the password
// record's supplement), the usage (folder sizes, cached in ".qcache" with
// the trash's share, plus the counter files), and the automatic emptying of
// the trash when the mailbox is nearly full. Sizes are added in 64 bits so
// that large counters cannot wrap the answer.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/host/atomic_file.h"
#include "foundation/host/file_read.h"
#include "foundation/host/locked_file.h"
#include "foundation/host/text_lines.h"
#include "foundation/host/unique_fd.h"
#include "foundation/storage_layout.h"
#include "tarnwick_accounts.h"
#include "tarnwick_folders.h"
#include "tarnwick_foundation.h"
#include "tarnwick_mailstore.h"

extern "C" {
int total_storage = 0;
int total_mails = 0;
int64_t lastLogin = 0;
}

namespace {

constexpr char kTrash[] = "@.trash";

int Clamp(int64_t v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v); }

// The decimal number at the start of a counter file (at most 16 bytes
// read); 0 when the file is missing.
int64_t ReadCounter(const char *path) {
    tw::UniqueFd fd(tw::OpenFile(path, O_RDONLY, 0));
    if (!fd) return 0;
    char buf[17];
    ssize_t n = read(fd.get(), buf, 16);
    if (n <= 0) return 0;
    buf[n] = '\0';
    return strtoll(buf, nullptr, 10);
}

struct Usage {
    int64_t folders = 0;
    int64_t trash = 0;
};

// The cached usage; false when there is no cache of 1 or more.
bool ReadCache(const char *path, Usage *u) {
    tw::UniqueFd fd(tw::OpenFile(path, O_RDONLY, 0));
    if (!fd) return false;
    char buf[64];
    ssize_t n = read(fd.get(), buf, sizeof buf - 1);
    if (n <= 0) return false;
    buf[n] = '\0';
    char *end = nullptr;
    long long total = strtoll(buf, &end, 10);
    if (total < 1 || *end != '\t') return false;
    u->folders = total;
    u->trash = strtoll(end + 1, nullptr, 10);
    return true;
}

void WriteCache(const char *path, const Usage &u) {
    if (u.folders < 1) return;
    char text[64];
    int n = snprintf(text, sizeof text, "%d\t%d", Clamp(u.folders), Clamp(u.trash));
    tw::AtomicFile::Options opt;
    opt.caller_mode = true;
    tw::AtomicFile out(path, 0600, opt);
    out.write(text, static_cast<size_t>(n));
    out.commit();  // a cache that cannot be written is counted again next time
}

// Every counted folder's size; the number of messages into total_mails.
Usage CountFolders(const char *uid) {
    Usage u;
    int count = 0;
    FolderRecord *recs = folder_load_all(uid, &count, FOLDER_LOAD_KEYS);
    for (int i = 0; recs && i < count; ++i) {
        const FolderRecord &f = recs[i];
        if (!f.xdir[0] || (f.quota_flags & FOLDER_QUOTA_NOT_COUNTED)) continue;
        int n = 0, size = 0;
        if (count_mails(uid, f.xdir, &n, nullptr, &size) != 0) continue;
        total_mails += n;
        u.folders += size;
        if (strcmp(f.xdir, kTrash) == 0) u.trash = size;
    }
    if (recs) folder_unload_all(recs);
    return u;
}

// The files named in quota.conf, each relative to the home; a name that
// would leave the home is skipped.
int64_t ConfiguredCounters(const char *uid) {
    char conf[TW_PATH_MAX];
    if (TW_Path(conf, sizeof conf, tw::layout::kQuotaConf) < 0) return 0;
    char *text = nullptr;
    int len = 0;
    if (tw::ReadFileCapped(conf, tw::layout::kConfigCap, &text, &len) != 0) return 0;
    int64_t sum = 0;
    tw::ForEachLine(std::string_view(text, static_cast<size_t>(len)), [&](std::string_view line) {
        char rel[TW_PATH_MAX], path[TW_PATH_MAX];
        if (line.empty() || line.front() == '/' || line.find("..") != std::string_view::npos ||
            line.size() >= sizeof rel)
            return false;
        memcpy(rel, line.data(), line.size());
        rel[line.size()] = '\0';
        if (tw::UserFilePath(uid, rel, path, sizeof path)) sum += ReadCounter(path);
        return false;
    });
    free(text);
    return sum;
}

// Empties the trash (keeping its subfolders); true only when it was
// emptied, so that the caller counts the trash as freed only then.
bool PurgeTrash(const char *uid) {
    if (folder_trash_purge(uid, 1) != 1) return false;
    quota_cache_clear(uid);
    char log[TW_PATH_MAX];
    if (TW_Path(log, sizeof log, tw::layout::kAccountLog) > 0)
        LOG_FileStr(log, "System purge trash folder of %s automatic.\n", uid);
    return true;
}

}  // namespace

extern "C" {

int get_quota(const char *uid) {
    PasswordRecord rec;
    if (!uid || ReadPass(uid, &rec) == -1) return Clamp(int64_t{100} * level_priv_quota(1));
    return Clamp(int64_t{level_priv_quota(rec.level)} + rec.extra_quota);
}

int quota_dc_usage(const char *uid) {
    char path[TW_PATH_MAX];
    if (!uid || !tw::UserFilePath(uid, tw::layout::kDcQuota, path, sizeof path)) return 0;
    return Clamp(ReadCounter(path));
}

int quota_check2(const char *uid, int size) {
    total_mails = 0;
    char passwd[TW_PATH_MAX], cache[TW_PATH_MAX];
    struct stat st;
    if (!uid || !tw::UserFilePath(uid, tw::layout::kPasswd, passwd, sizeof passwd) || stat(passwd, &st) != 0 ||
        !tw::UserFilePath(uid, tw::layout::kQuotaCache, cache, sizeof cache))
        return -1;
    lastLogin = st.st_mtime;

    Usage u;
    if (!ReadCache(cache, &u)) {
        u = CountFolders(uid);
        WriteCache(cache, u);
    }
    int64_t usage = u.folders + (int64_t{quota_dc_usage(uid)} + ConfiguredCounters(uid)) / 1024 + 1;
    int64_t quota = get_quota(uid);

    if (u.trash > 0) {
        bool purge;
        if (size <= 0) {
            purge = usage * 100 > quota * 98;  // more than 98% used
        } else {
            int64_t need = size / 1024 + 1;
            purge = need > quota - usage && need <= quota - usage + u.trash;
        }
        if (purge && PurgeTrash(uid)) usage -= u.trash;
    }
    total_storage = Clamp(usage);
    return Clamp(quota - usage);
}

int quota_check(const char *uid) { return quota_check2(uid, 0); }

}  // extern "C"
