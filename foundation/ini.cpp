// The system configuration in the System V shared-memory segment: layout
// of IniRecord, attaching (StartIni), loading tarnwick.conf into it,
// reloading (ReloadIni) and detaching (CloseIni).
//
// Loading always parses into a private copy of the record and publishes it
// in one step (all fields first, the loaded flag last), so an attached
// reader never sees a half-filled record flagged as loaded, and a failed
// parse leaves the segment as it was.
//
// One loader at a time: every fill of the segment (the first load, a load
// retried after a failed parse, a reload) runs under an exclusive lock on
// etc/tarnwick.conf.lock and checks the loaded flag again once it holds the
// lock. A process that attaches a segment its creator is still filling thus
// waits for the creator and then finds the record loaded. The record has no
// spare field for a "being loaded" mark, and a lock held through a
// descriptor is dropped by the kernel when its holder dies, so a creator
// killed while loading never blocks the next process: that one loads.
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "foundation/host/unique_fd.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"

static_assert(std::endian::native == std::endian::little, "IniRecord is read in place as little-endian");
static_assert(sizeof(LevelRecord) == 20);
static_assert(offsetof(LevelRecord, priv) == 0 && offsetof(LevelRecord, quota) == 4 &&
              offsetof(LevelRecord, mailsize) == 8 && offsetof(LevelRecord, out_mailsize) == 12 &&
              offsetof(LevelRecord, attachsize) == 16);
static_assert(sizeof(IniRecord) == 1712);
static_assert(offsetof(IniRecord, loaded) == 0);
static_assert(offsetof(IniRecord, COMPANYMSG) == 4);
static_assert(offsetof(IniRecord, HTML_COMPANYMSG) == 260);
static_assert(offsetof(IniRecord, MYHOSTNAME) == 516);
static_assert(offsetof(IniRecord, MYDOMAIN) == 644);
static_assert(offsetof(IniRecord, COOKIEDOMAIN) == 772);
static_assert(offsetof(IniRecord, UDBSRV) == 900);
static_assert(offsetof(IniRecord, INFOSRV) == 1028);
static_assert(offsetof(IniRecord, DEFAULT_COUNTRY) == 1156);
static_assert(offsetof(IniRecord, DEFAULT_LANGUAGE) == 1172);
static_assert(offsetof(IniRecord, DEFAULT_CHARSET_ENC) == 1188);
static_assert(offsetof(IniRecord, DEFAULT_CHARSET_WEB) == 1204);
static_assert(offsetof(IniRecord, DEFAULT_CHARSET_IS8BIT) == 1220);
static_assert(offsetof(IniRecord, COOKIE_KEEPTIME) == 1224);
static_assert(offsetof(IniRecord, MAX_FOLDER) == 1228);
static_assert(offsetof(IniRecord, MAX_ADDRESS) == 1232);
static_assert(offsetof(IniRecord, MAXFILTER) == 1236);
static_assert(offsetof(IniRecord, MAXPOP3) == 1240);
static_assert(offsetof(IniRecord, ATACHMAXFILE) == 1244);
static_assert(offsetof(IniRecord, MAX_RCPT) == 1248);
static_assert(offsetof(IniRecord, levels) == 1252);
static_assert(offsetof(IniRecord, PREFERENCE_DEFAULT) == 1372);
static_assert(offsetof(IniRecord, LOGINSRV) == 1436);
static_assert(offsetof(IniRecord, SERVER_TMPROOT) == 1564);
static_assert(offsetof(IniRecord, LOGIN_CHECK_TIME) == 1680);
static_assert(offsetof(IniRecord, LOGIN_RETRY_TIMES) == 1684);
static_assert(offsetof(IniRecord, LOGIN_LOCK_TIME) == 1688);
static_assert(offsetof(IniRecord, SERVER_TIMEZONE) == 1692);
static_assert(offsetof(IniRecord, WEB_MULTI_LOGIN) == 1704);
static_assert(offsetof(IniRecord, MODULE_MAPS) == 1708);

extern "C" {
IniRecord *GINI = nullptr;
}

namespace {

constexpr size_t kSegmentSize = sizeof(IniRecord);
constexpr int kSegmentMode = 0600;
constexpr int kOwnerWrite = 0200;

int g_shmid = -1;

// Fills table (30 rows) with the key table handed to the parser, bound to
// the fields of rec (and LEVELS to the private levels buffer).
void BindKeyTable(MFILE_CONF_ENTRY *table, IniRecord &rec, char *levels, int levels_size) {
    auto text = [](const char *key, char *field, int size) {
        return MFILE_CONF_ENTRY{key, field, MFILE_CONF_TEXT, 1, size};
    };
    auto num = [](const char *key, int32_t *field) {
        return MFILE_CONF_ENTRY{key, field, MFILE_CONF_INT, 1, static_cast<int>(sizeof *field)};
    };
#define TW_TEXT_ROW(f) text(#f, rec.f, static_cast<int>(sizeof rec.f))
#define TW_INT_ROW(f) num(#f, &rec.f)
    const MFILE_CONF_ENTRY rows[] = {
        TW_TEXT_ROW(COMPANYMSG),
        TW_TEXT_ROW(HTML_COMPANYMSG),
        TW_TEXT_ROW(MYHOSTNAME),
        TW_TEXT_ROW(MYDOMAIN),
        TW_TEXT_ROW(COOKIEDOMAIN),
        TW_TEXT_ROW(UDBSRV),
        TW_TEXT_ROW(INFOSRV),
        TW_TEXT_ROW(DEFAULT_COUNTRY),
        TW_TEXT_ROW(DEFAULT_LANGUAGE),
        TW_TEXT_ROW(DEFAULT_CHARSET_ENC),
        TW_TEXT_ROW(DEFAULT_CHARSET_WEB),
        TW_INT_ROW(DEFAULT_CHARSET_IS8BIT),
        TW_INT_ROW(COOKIE_KEEPTIME),
        TW_INT_ROW(MAX_FOLDER),
        TW_INT_ROW(MAX_ADDRESS),
        TW_INT_ROW(MAXFILTER),
        TW_INT_ROW(MAXPOP3),
        TW_INT_ROW(ATACHMAXFILE),
        TW_INT_ROW(MAX_RCPT),
        TW_TEXT_ROW(PREFERENCE_DEFAULT),
        TW_TEXT_ROW(LOGINSRV),
        text("LEVELS", levels, levels_size),
        TW_INT_ROW(MODULE_MAPS),
        TW_TEXT_ROW(SERVER_TIMEZONE),
        TW_TEXT_ROW(SERVER_TMPROOT),
        TW_INT_ROW(LOGIN_CHECK_TIME),
        TW_INT_ROW(LOGIN_RETRY_TIMES),
        TW_INT_ROW(LOGIN_LOCK_TIME),
        TW_INT_ROW(WEB_MULTI_LOGIN),
        MFILE_CONF_ENTRY{nullptr, nullptr, 0, 0, 0},
    };
#undef TW_TEXT_ROW
#undef TW_INT_ROW
    static_assert(sizeof rows / sizeof rows[0] == 30);
    memcpy(table, rows, sizeof rows);
}

// Every backslash followed by "n" becomes one newline; other backslashes stay.
void ConvertNewlines(char *text) {
    char *out = text;
    for (const char *in = text; *in; ++in) {
        if (in[0] == '\\' && in[1] == 'n') {
            *out++ = '\n';
            ++in;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
}

// Up to six groups "{priv,quota,mailsize,attachsize[,out_mailsize]}" fill
// levels 0 to 5 in turn; a group with fewer than four numbers ends the parse.
void ParseLevels(char *text, LevelRecord *levels) {
    char *p = text;
    for (int i = 0; i < 6 && p && *p; ++i) {
        char *open = strchr(p, '{');
        if (!open) return;
        char *close = strchr(open, '}');
        if (!close) return;
        *close = '\0';
        int v[5] = {};
        int n = sscanf(open, "{%d,%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3], &v[4]);
        if (n < 4) return;
        LevelRecord &l = levels[i];
        l.priv = v[0];
        l.quota = v[1];
        l.mailsize = v[2];
        l.attachsize = v[3];
        l.out_mailsize = n >= 5 ? v[4] : v[2];
        p = close + 1;
    }
}

// Parses tarnwick.conf over a copy of base; false when the file could not
// be parsed (out is then left half-filled and must not be used).
bool ParseConfig(const IniRecord &base, IniRecord &out) {
    char conf[TW_PATH_MAX];
    if (TW_Path(conf, sizeof conf, tw::layout::kSystemConf) < 0) return false;
    out = base;
    out.COMPANYMSG[0] = '\0';
    out.HTML_COMPANYMSG[0] = '\0';
    out.LOGIN_CHECK_TIME = 0;
    out.LOGIN_RETRY_TIMES = 0;
    out.LOGIN_LOCK_TIME = 0;
    out.WEB_MULTI_LOGIN = 0;

    char levels[2048] = {};
    MFILE_CONF_ENTRY table[30];
    BindKeyTable(table, out, levels, sizeof levels);
    if (MFILE_ConfParse2(table, conf, 0) != 0) return false;

    ConvertNewlines(out.COMPANYMSG);
    ConvertNewlines(out.HTML_COMPANYMSG);
    if (out.MYDOMAIN[0] == '\0') memcpy(out.MYDOMAIN, out.MYHOSTNAME, sizeof out.MYDOMAIN);
    ParseLevels(levels, out.levels);
    out.loaded = 1;
    return true;
}

// Writes a parsed record into a writable mapping: the fields first, the
// loaded flag last.
void Publish(IniRecord *dst, const IniRecord &src) {
    constexpr size_t head = sizeof dst->loaded;
    memcpy(reinterpret_cast<char *>(dst) + head, reinterpret_cast<const char *>(&src) + head, sizeof src - head);
    __atomic_store_n(&dst->loaded, src.loaded, __ATOMIC_RELEASE);
}

int LoadedFlag(const IniRecord *rec) { return __atomic_load_n(&rec->loaded, __ATOMIC_ACQUIRE); }

// Sets or clears the owner's write permission of the segment.
bool SetOwnerWrite(int shmid, bool on) {
    struct shmid_ds ds;
    if (shmctl(shmid, IPC_STAT, &ds) != 0) return false;
    if (on)
        ds.shm_perm.mode |= kOwnerWrite;
    else
        ds.shm_perm.mode &= ~kOwnerWrite;
    return shmctl(shmid, IPC_SET, &ds) == 0;
}

// The exclusive lock that serialises fills of the segment, held for the
// object's lifetime. The file is opened for writing (an exclusive lock
// needs a writable descriptor). A failure is logged on behalf of caller.
class LoadLock {
public:
    explicit LoadLock(const char *caller) : fd_(Open()), lock_(fd_.get(), MFILE_LOCK_EX) {
        if (!lock_.held())
            LOG_FileStr(TW_ErrorLog(), "%s: cannot lock %s (%s)\n", caller, tw::layout::kLoaderLock,
                        strerror(fd_ ? errno : open_errno_));
    }
    bool held() const { return lock_.held(); }

private:
    int Open() {
        char path[TW_PATH_MAX];
        int fd = -1;
        if (TW_Path(path, sizeof path, tw::layout::kLoaderLock) >= 0)
            fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kSegmentMode);
        open_errno_ = fd < 0 ? errno : 0;  // the lock call on -1 would overwrite errno
        return fd;
    }
    int open_errno_ = 0;  // declared before fd_: set while fd_ is initialised
    tw::UniqueFd fd_;     // declared before lock_: closed after the lock is released
    tw::FileLock lock_;
};

// The load step on a writable mapping: 1 when this call loaded the record,
// 0 when it was loaded already (before or while this call waited for the
// lock), the parse failed, or the lock could not be taken (the record then
// stays as it is).
int LoadInto(IniRecord *rec, int shmid) {
    if (LoadedFlag(rec)) return 0;
    LoadLock lock("StartIni");
    if (!lock.held()) return 0;
    if (LoadedFlag(rec)) return 0;  // published by the process that held the lock
    IniRecord fresh;
    if (!ParseConfig(*rec, fresh)) return 0;
    Publish(rec, fresh);
    SetOwnerWrite(shmid, false);
    return 1;
}

void LogShmat() { LOG_FileStr(TW_ErrorLog(), "StartIni error with shmat() (%s)\n", strerror(errno)); }

// An existing segment is used only when it can hold the record and belongs
// to this user or to root.
bool SegmentAcceptable(int shmid) {
    struct shmid_ds ds;
    if (shmctl(shmid, IPC_STAT, &ds) != 0) return false;
    uid_t owner = ds.shm_perm.uid;
    if (ds.shm_segsz < kSegmentSize || (owner != geteuid() && owner != 0)) {
        LOG_FileStr(TW_ErrorLog(), "StartIni: segment %d refused (size %zu, owner %u)\n", shmid,
                    static_cast<size_t>(ds.shm_segsz), static_cast<unsigned>(owner));
        return false;
    }
    return true;
}

// Attaches an existing segment read-only. A record left unloaded (its
// creator's parse failed) is loaded through a writable mapping when the
// permissions allow one; the read-only mapping itself is never written.
int AttachExisting(int shmid) {
    if (!SegmentAcceptable(shmid)) return -1;
    void *ro = shmat(shmid, nullptr, SHM_RDONLY);
    if (ro == reinterpret_cast<void *>(-1)) {
        LogShmat();
        return -1;
    }
    g_shmid = shmid;
    GINI = static_cast<IniRecord *>(ro);
    if (LoadedFlag(GINI)) return 0;

    void *rw = shmat(shmid, nullptr, 0);
    if (rw == reinterpret_cast<void *>(-1)) return 0;  // stays unloaded, read-only
    shmdt(ro);
    GINI = static_cast<IniRecord *>(rw);
    return LoadInto(GINI, shmid);
}

}  // namespace

extern "C" int StartIni(void) {
    if (GINI) return 1;
    key_t key = static_cast<key_t>(TW_ShmKey());
    for (int attempt = 0; attempt < 2; ++attempt) {
        int shmid = shmget(key, 0, 0);
        if (shmid >= 0) return AttachExisting(shmid);
        if (errno != ENOENT) break;
        shmid = shmget(key, kSegmentSize, IPC_CREAT | IPC_EXCL | kSegmentMode);
        if (shmid < 0) {
            if (errno == EEXIST) continue;  // another process created it first
            break;
        }
        void *rw = shmat(shmid, nullptr, 0);
        if (rw == reinterpret_cast<void *>(-1)) {
            LogShmat();
            return -1;
        }
        g_shmid = shmid;
        GINI = static_cast<IniRecord *>(rw);  // a new segment is zero-filled: unloaded
        return LoadInto(GINI, shmid);
    }
    LOG_FileStr(TW_ErrorLog(), "shget() (%s)\n", strerror(errno));
    return -1;
}

extern "C" int ReloadIni(void) {
    if (!GINI || g_shmid < 0) return -1;
    // Parsing under the lock too: the missing keys keep the values of the
    // record as the previous fill left it.
    LoadLock lock("ReloadIni");
    if (!lock.held()) return -1;
    IniRecord fresh;
    if (!ParseConfig(*GINI, fresh)) return 0;  // the segment stays as it was

    if (!SetOwnerWrite(g_shmid, true)) {
        LOG_FileStr(TW_ErrorLog(), "ReloadIni: cannot enable writing (%s)\n", strerror(errno));
        return -1;
    }
    void *rw = shmat(g_shmid, nullptr, 0);
    if (rw == reinterpret_cast<void *>(-1)) {
        LogShmat();
        SetOwnerWrite(g_shmid, false);
        return -1;
    }
    IniRecord *old = GINI;
    Publish(static_cast<IniRecord *>(rw), fresh);
    SetOwnerWrite(g_shmid, false);
    GINI = static_cast<IniRecord *>(rw);
    shmdt(old);
    return 1;
}

extern "C" int CloseIni(void) {
    if (!GINI) return 1;
    if (shmdt(GINI) != 0) return -1;
    GINI = nullptr;
    return 1;
}
