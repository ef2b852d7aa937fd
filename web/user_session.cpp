// The session store: ".sessions" in the user's home, a two-byte "V2" mark
// followed by 348-byte records, newest first. Writers hold the exclusive
// whole-file lock, readers the shared one, for the whole operation.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/host/unique_fd.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"
#include "tarnwick_web.h"
#include "web/user_session_internal.h"

using tw::web::kHeaderSize;
using tw::web::kRecordSize;

namespace {

constexpr int64_t kPurgeGrace = 86400;  // a dead record stays one more day

struct SessFile {
    char path[TW_PATH_MAX + 16];
};

// Argument and user checks shared by every operation: 0, 1 or 4 (logged
// as "<fn>-- user not exist(user)").
int CheckUser(const char *fn, const char *user, SessFile &f) {
    if (!user || !*user) return MUSER_SESS_BADARG;
    const char *home = nullptr;
    if (TW_UserIDCheck(user) == 0 && user_exist(user) != 0) home = user_home(user);
    if (!home || !*home) {
        LOG_FileLine(TW_ErrorLog(), "%s-- user not exist(%s)", fn, user);
        return MUSER_SESS_NOUSER;
    }
    snprintf(f.path, sizeof f.path, "%s/.sessions", home);
    return MUSER_SESS_OK;
}

off_t FileSize(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 ? st.st_size : -1;
}

bool HoldsRecord(const char *path) { return FileSize(path) >= static_cast<off_t>(kHeaderSize + kRecordSize); }

// Opens and locks path; when the file was removed or replaced while we
// waited for the lock, opens it again, so that nothing is written into an
// unlinked file.
tw::UniqueFd OpenLocked(const char *path, bool write, bool create) {
    for (int tries = 0; tries < 8; ++tries) {
        int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | (create ? O_CREAT : 0);
        tw::UniqueFd fd(::open(path, flags, 0600));
        if (!fd) return fd;
        if (MFILE_Lock(fd.get(), write ? MFILE_LOCK_EX : MFILE_LOCK_SH) != 0) return tw::UniqueFd();
        struct stat held, now;
        if (fstat(fd.get(), &held) == 0 && stat(path, &now) == 0 && held.st_ino == now.st_ino &&
            held.st_dev == now.st_dev)
            return fd;
        MFILE_Lock(fd.get(), MFILE_LOCK_UN);
        if (!create) {
            errno = ENOENT;
            return tw::UniqueFd();
        }
    }
    errno = EAGAIN;
    return tw::UniqueFd();
}

// The lock of an open session file, released before the descriptor closes.
struct Locked {
    tw::UniqueFd fd;
    ~Locked() {
        if (fd) MFILE_Lock(fd.get(), MFILE_LOCK_UN);
    }
};

uint16_t Mark(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// All whole records of the file (trailing partial bytes are ignored).
// false on a read error.
bool ReadRecords(int fd, std::vector<WebSessionRecord> &out, bool *marked) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    ssize_t got = bytes.empty() ? 0 : tw::PReadFull(fd, bytes.data(), bytes.size(), 0);
    if (got < 0) return false;
    bytes.resize(static_cast<size_t>(got));
    if (marked) *marked = bytes.size() >= kHeaderSize && Mark(bytes.data()) == MUSER_SESS_FILE_MARK;
    out.clear();
    if (bytes.size() < kHeaderSize) return true;
    size_t n = (bytes.size() - kHeaderSize) / kRecordSize;
    out.resize(n);
    for (size_t i = 0; i < n; ++i) tw::web::DecodeRecord(bytes.data() + kHeaderSize + i * kRecordSize, out[i]);
    return true;
}

bool WriteRecordAt(int fd, const WebSessionRecord &rec, size_t index) {
    uint8_t buf[kRecordSize];
    tw::web::EncodeRecord(rec, buf);
    return tw::PWriteAll(fd, buf, sizeof buf, static_cast<off_t>(kHeaderSize + index * kRecordSize));
}

// Rewrites the whole file from offset 0 and cuts it to its new length.
bool WriteAllRecords(int fd, const std::vector<WebSessionRecord> &recs) {
    std::vector<uint8_t> bytes(kHeaderSize + recs.size() * kRecordSize);
    bytes[0] = MUSER_SESS_FILE_MARK & 0xFF;
    bytes[1] = MUSER_SESS_FILE_MARK >> 8;
    for (size_t i = 0; i < recs.size(); ++i) tw::web::EncodeRecord(recs[i], bytes.data() + kHeaderSize + i * kRecordSize);
    return tw::PWriteAll(fd, bytes.data(), bytes.size(), 0) && ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
}

bool HeadMatches(const WebSessionRecord &rec, const char *key, size_t n) {
    return strnlen(key, n) == n && memcmp(rec.key_prefix, key, n) == 0;
}

// The search of every operation but the check: a used slot whose head
// agrees with the key in its first 8 characters.
int FindByHead8(const std::vector<WebSessionRecord> &recs, const char *key) {
    for (size_t i = 0; i < recs.size(); ++i)
        if (recs[i].last_access != 0 && HeadMatches(recs[i], key, 8)) return static_cast<int>(i);
    return -1;
}

bool DueForPurge(const WebSessionRecord &rec, int64_t now) {
    return now - static_cast<int64_t>(rec.last_access) >
           static_cast<int64_t>(tw::web::SnapshotTimeout(rec.pref_snapshot)) + kPurgeGrace;
}

// The cookie domain into the record's 56 bytes (NUL-padded, cut).
void SetDomain(WebSessionRecord &rec, const char *domain) {
    memset(rec.domain, 0, sizeof rec.domain);
    memcpy(rec.domain, domain, strnlen(domain, sizeof rec.domain));
}

void CopyDomainToContext(const WebSessionRecord &rec) {
    size_t n = strnlen(rec.domain, sizeof rec.domain);
    memcpy(session.cookie_domain, rec.domain, n);
    session.cookie_domain[n] = '\0';
}

// The snapshot of a preference record as sessions store it: the user's
// stored preferences with the record's language, options and scheme.
void BuildSnapshot(const char *user, const PreferenceRecord *pref, char out[256]) {
    char language[sizeof pref->language];
    memcpy(language, pref->language, sizeof language);
    language[sizeof language - 1] = '\0';
    int options = pref->lang_options, scheme = pref->scheme;
    load_pref(user);
    if (language[0]) {
        memcpy(Preference.language, language, sizeof language);
        Preference.lang_options = options;
        Preference.scheme = scheme;
    }
    int default_options = 0;
    langconf_get(Preference.language, Preference.charset_enc, Preference.charset_web, &Preference.charset_8bit,
                 &Preference.lang_extra, &default_options);
    if (Preference.lang_options == 0) Preference.lang_options = default_options;
    MUSER_SessSnapshotEncode(&Preference, out);
}

std::string Dotted(uint32_t addr) {
    if (addr == 0) return "";
    char buf[INET_ADDRSTRLEN] = "";
    in_addr a{};
    a.s_addr = addr;
    if (!inet_ntop(AF_INET, &a, buf, sizeof buf)) return "";
    return buf;
}

// Splits a rule set at commas and blanks; true when addr matches a rule.
bool MatchesSet(const std::string &addr, const char *set) {
    std::string rule;
    for (const char *p = set;; ++p) {
        if (*p == ',' || *p == ' ' || *p == '\t' || *p == '\0') {
            if (!rule.empty() && rule.size() <= 511 && MNET_IPFRuleMatch(addr.c_str(), rule.c_str())) return true;
            rule.clear();
            if (*p == '\0') return false;
        } else {
            rule.push_back(*p);
        }
    }
}

// An address change is trusted when both addresses fall within one of the
// sets SPS_SESS_TRUSTED_IPSET0..9 (the domain's roduva.conf first, then
// the global one).
bool TrustedChange(const WebSessionRecord &rec, uint32_t current) {
    std::string stored = Dotted(rec.client_ip), now = Dotted(current);
    if (stored.empty() || now.empty()) return false;
    char domain[sizeof rec.domain + 1];
    memcpy(domain, rec.domain, sizeof rec.domain);
    domain[sizeof rec.domain] = '\0';
    char domain_conf[TW_PATH_MAX + 16] = "";
    char dir[TW_PATH_MAX];
    if (domain[0] && isMultiDomain() && TW_DomainCheck(domain) == 0 && GetDomainDir(domain, dir) == 0)
        snprintf(domain_conf, sizeof domain_conf, "%s/roduva.conf", dir);
    char global_conf[TW_PATH_MAX];
    if (TW_Path(global_conf, sizeof global_conf, "etc/roduva.conf") < 0) return false;
    for (int i = 0; i < 10; ++i) {
        char key[32];
        snprintf(key, sizeof key, "SPS_SESS_TRUSTED_IPSET%d", i);
        const char *set = domain_conf[0] ? file_env(domain_conf, key) : nullptr;
        if (!set || !*set) set = file_env(global_conf, key);
        if (set && *set && MatchesSet(stored, set) && MatchesSet(now, set)) return true;
    }
    return false;
}

char *CreateSession(const char *user, const char *old_key, int multi, const char *domain, const char *host,
                    const PreferenceRecord *pref) {
    SessFile f;
    if (CheckUser("MUSER_SessCreate", user, f) != MUSER_SESS_OK) return nullptr;
    PasswordRecord pw;
    memset(&pw, 0, sizeof pw);
    if (ReadPass(user, &pw) != 0) {
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCreate-- read .passwd error(%s)", user);
        return nullptr;
    }
    if (!domain) domain = session.cookie_domain;
    if (!host) host = session.my_hostname;
    if (!pref) pref = &Preference;

    char language[sizeof pref->language];
    memcpy(language, pref->language, sizeof language);
    language[sizeof language - 1] = '\0';
    language[strcspn(language, "#_")] = '\0';

    WebSessionRecord rec;
    memset(&rec, 0, sizeof rec);
    BuildSnapshot(user, pref, rec.pref_snapshot);
    char *key = MUSER_SessKeyGen(user, host, language);
    if (!key) {
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCreate-- session key too long(%s)", user);
        return nullptr;
    }
    memcpy(rec.key_prefix, key, 10);
    int64_t now = tw::web::Now();
    rec.last_access = static_cast<int32_t>(now);
    rec.level = pw.level;
    rec.extra_quota = pw.extra_quota;
    rec.client_ip = TW_ClientAddr(nullptr);
    SetDomain(rec, domain);

    Locked file;
    file.fd = OpenLocked(f.path, true, true);
    if (!file.fd) {
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCreate--Open file (%s) error:%d", f.path, errno);
        return nullptr;
    }
    std::vector<WebSessionRecord> old;
    bool marked = false;
    if (!ReadRecords(file.fd.get(), old, &marked)) {
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCreate--Read file (%s) error:%d", f.path, errno);
        return nullptr;
    }
    // A file without the mark is not ours to keep: start it afresh, or the
    // next check would remove the session made here.
    if (!marked) old.clear();

    int32_t crumb = 0;
    if (old_key) {
        int at = FindByHead8(old, old_key);
        crumb = at >= 0 ? old[static_cast<size_t>(at)].crumb : session.crumb;
    }
    if (crumb == 0) crumb = tw::web::NewCrumb();
    if (crumb == 0) {
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCreate-- no random source(%s)", user);
        return nullptr;
    }
    rec.crumb = crumb;

    std::vector<WebSessionRecord> out;
    out.reserve(old.size() + 1);
    out.push_back(rec);
    for (WebSessionRecord &r : old) {
        if (DueForPurge(r, now)) continue;
        if (!(multi & MUSER_SESS_MULTI)) r.state |= 1;
        out.push_back(r);
    }
    if (!WriteAllRecords(file.fd.get(), out)) {
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCreate--Write file (%s) error:%d", f.path, errno);
        return nullptr;
    }
    session.ulevel = static_cast<int32_t>(pw.level);
    session.level_extra = static_cast<int32_t>(pw.extra_quota);
    session.crumb = crumb;
    return key;
}

// Reads every record of the user's file under the given lock for the
// operations that search by the 8-character head. Returns a status; on 0
// `at` is the matching record's index.
int OpenAndFind(const char *fn, const SessFile &f, const char *key, bool write, Locked &file,
                std::vector<WebSessionRecord> &recs, int &at, bool *marked = nullptr) {
    if (!HoldsRecord(f.path)) return MUSER_SESS_NOTFOUND;
    file.fd = OpenLocked(f.path, write, false);
    if (!file.fd) {
        if (errno == ENOENT) return MUSER_SESS_NOTFOUND;
        LOG_FileLine(TW_ErrorLog(), "%s--Open file (%s) error:%d", fn, f.path, errno);
        return MUSER_SESS_IOERR;
    }
    if (!ReadRecords(file.fd.get(), recs, marked)) {
        LOG_FileLine(TW_ErrorLog(), "%s--Read file (%s) error:%d", fn, f.path, errno);
        return MUSER_SESS_IOERR;
    }
    at = FindByHead8(recs, key);
    return at < 0 ? MUSER_SESS_NOTFOUND : MUSER_SESS_OK;
}

}  // namespace

extern "C" {

char *MUSER_SessCreateTS(const char *user, int multi, const char *domain, const char *host,
                         const PreferenceRecord *pref) {
    return CreateSession(user, nullptr, multi, domain, host, pref);
}

char *MUSER_SessCreate(const char *user, int multi) {
    return CreateSession(user, nullptr, multi, nullptr, nullptr, nullptr);
}

char *MUSER_SessRecreateTS(const char *user, const char *old_key, int multi, const char *domain, const char *host,
                           const PreferenceRecord *pref) {
    return CreateSession(user, old_key ? old_key : "", multi, domain, host, pref);
}

char *MUSER_SessRecreate(const char *user, const char *old_key, int multi) {
    return CreateSession(user, old_key ? old_key : "", multi, nullptr, nullptr, nullptr);
}

int MUSER_SessCheck(const char *user, const char *key, int flags) {
    if (!user || !*user || !key || !*key) return MUSER_SESS_BADARG;
    SessFile f;
    if (int rc = CheckUser("MUSER_SessCheck", user, f); rc != MUSER_SESS_OK) return rc;
    if (FileSize(f.path) <= 0) return MUSER_SESS_NOTFOUND;
    bool touch = flags & MUSER_SESS_TOUCH;
    Locked file;
    file.fd = OpenLocked(f.path, touch, false);
    if (!file.fd) {
        if (errno == ENOENT) return MUSER_SESS_NOTFOUND;
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--Open file (%s) error:%d", f.path, errno);
        return MUSER_SESS_IOERR;
    }
    // One read of the whole file: it is small, and one call is cheaper than
    // one per record.
    struct stat st;
    if (fstat(file.fd.get(), &st) != 0) {
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--Open file (%s) error:%d", f.path, errno);
        return MUSER_SESS_IOERR;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    ssize_t got = bytes.empty() ? 0 : tw::PReadFull(file.fd.get(), bytes.data(), bytes.size(), 0);
    if (got < 0) {
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--Open file (%s) error:%d", f.path, errno);
        return MUSER_SESS_IOERR;
    }
    bytes.resize(static_cast<size_t>(got));
    if (bytes.size() < kHeaderSize || Mark(bytes.data()) != MUSER_SESS_FILE_MARK) {
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--Incorrect session file version(%s)", f.path);
        unlink(f.path);
        return MUSER_SESS_BADVERSION;
    }

    uint32_t current = (flags & MUSER_SESS_CHECKIP) ? TW_ClientAddr(nullptr) : 0;
    bool whole_head = strnlen(key, 10) == 10;
    size_t count = (bytes.size() - kHeaderSize) / kRecordSize;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *buf = bytes.data() + kHeaderSize + i * kRecordSize;
        if (!whole_head || memcmp(buf, key, 10) != 0) continue;
        WebSessionRecord rec;
        tw::web::DecodeRecord(buf, rec);
        if ((flags & MUSER_SESS_CHECKIP) && current != 0 && current != rec.client_ip && !TrustedChange(rec, current)) {
            LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--Incorrect session IP(%s/%s:%s)", user,
                         Dotted(rec.client_ip).c_str(), Dotted(current).c_str());
            continue;
        }
        if (rec.state & 1) return MUSER_SESS_INVALID;
        MUSER_SessSnapshotDecode(rec.pref_snapshot, sizeof rec.pref_snapshot, &Preference);
        session.ulevel = static_cast<int32_t>(rec.level);
        session.level_extra = static_cast<int32_t>(rec.extra_quota);
        session.crumb = rec.crumb;
        CopyDomainToContext(rec);
        int64_t now = tw::web::Now();
        if (now - static_cast<int64_t>(rec.last_access) > static_cast<int64_t>(Preference.cookie_timeout))
            return MUSER_SESS_EXPIRED;
        if (touch) {
            rec.last_access = static_cast<int32_t>(now);
            if (!WriteRecordAt(file.fd.get(), rec, i))
                LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--Write file (%s) error:%d", f.path, errno);
        }
        return MUSER_SESS_OK;
    }
    return MUSER_SESS_NOTFOUND;
}

void MUSER_SessTouch(const char *user, const char *key) { MUSER_SessCheck(user, key, MUSER_SESS_TOUCH); }

int MUSER_SessLoad(const char *user, const char *key, int flags) {
    if (!user || !*user || !key || !*key) return MUSER_SESS_BADARG;
    SessFile f;
    if (int rc = CheckUser("MUSER_SessLoad", user, f); rc != MUSER_SESS_OK) return rc;
    bool touch = flags & MUSER_SESS_TOUCH;
    Locked file;
    std::vector<WebSessionRecord> recs;
    int at = -1;
    if (int rc = OpenAndFind("MUSER_SessLoad", f, key, touch, file, recs, at); rc != MUSER_SESS_OK) return rc;
    WebSessionRecord &rec = recs[static_cast<size_t>(at)];
    if (rec.state & 1) return MUSER_SESS_INVALID;
    if (touch) {
        rec.last_access = static_cast<int32_t>(tw::web::Now());
        if (!WriteRecordAt(file.fd.get(), rec, static_cast<size_t>(at)))
            LOG_FileLine(TW_ErrorLog(), "MUSER_SessLoad--Write file (%s) error:%d", f.path, errno);
    }
    if (flags & MUSER_SESS_LOADPREF) MUSER_SessSnapshotDecode(rec.pref_snapshot, sizeof rec.pref_snapshot, &Preference);
    if (flags & MUSER_SESS_LOADLEVEL) {
        session.ulevel = static_cast<int32_t>(rec.level);
        session.level_extra = static_cast<int32_t>(rec.extra_quota);
    }
    if (flags & MUSER_SESS_LOADCRUMB) session.crumb = rec.crumb;
    CopyDomainToContext(rec);
    return MUSER_SESS_OK;
}

int MUSER_SessUpdate(const char *user, const char *key) {
    if (!user || !*user || !key || !*key) return MUSER_SESS_BADARG;
    SessFile f;
    if (int rc = CheckUser("MUSER_SessUpdate", user, f); rc != MUSER_SESS_OK) return rc;
    PasswordRecord pw;
    memset(&pw, 0, sizeof pw);
    if (ReadPass(user, &pw) != 0) {
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessUpdate-- read .passwd error(%s)", user);
        return MUSER_SESS_IOERR;
    }
    if (!HoldsRecord(f.path)) return MUSER_SESS_NOTFOUND;
    char snapshot[256];
    BuildSnapshot(user, &Preference, snapshot);
    Locked file;
    std::vector<WebSessionRecord> recs;
    int at = -1;
    if (int rc = OpenAndFind("MUSER_SessUpdate", f, key, true, file, recs, at); rc != MUSER_SESS_OK) return rc;
    WebSessionRecord &rec = recs[static_cast<size_t>(at)];
    memcpy(rec.pref_snapshot, snapshot, sizeof rec.pref_snapshot);
    rec.last_access = static_cast<int32_t>(tw::web::Now());
    rec.level = pw.level;
    rec.extra_quota = pw.extra_quota;
    rec.client_ip = TW_ClientAddr(nullptr);
    SetDomain(rec, session.cookie_domain);
    if (!WriteRecordAt(file.fd.get(), rec, static_cast<size_t>(at)))
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessUpdate--Write file (%s) error:%d", f.path, errno);
    return MUSER_SESS_OK;
}

int MUSER_SessClear(const char *user, const char *key) {
    if (!user || !*user || !key || !*key) return MUSER_SESS_BADARG;
    SessFile f;
    if (int rc = CheckUser("MUSER_SessClear", user, f); rc != MUSER_SESS_OK) return rc;
    Locked file;
    std::vector<WebSessionRecord> recs;
    int at = -1;
    bool marked = false;
    int rc = OpenAndFind("MUSER_SessClear", f, key, true, file, recs, at, &marked);
    if (rc != MUSER_SESS_OK && rc != MUSER_SESS_NOTFOUND) return rc;
    // Nothing to purge, or a file that is not a session file: left as is.
    if (!file.fd || !marked) return MUSER_SESS_NOTFOUND;
    int64_t now = tw::web::Now();
    std::vector<WebSessionRecord> kept;
    for (size_t i = 0; i < recs.size(); ++i) {
        if (static_cast<int>(i) == at) {
            recs[i].state |= 1;
            kept.push_back(recs[i]);
        } else if (!DueForPurge(recs[i], now)) {
            kept.push_back(recs[i]);
        }
    }
    if (!WriteAllRecords(file.fd.get(), kept)) {
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessClear--Write file (%s) error:%d", f.path, errno);
        return MUSER_SESS_IOERR;
    }
    return rc;
}

int MUSER_SessGet(const char *user, const char *key, WebSessionRecord *out) {
    if (!user || !*user || !key || !*key || !out) return MUSER_SESS_BADARG;
    SessFile f;
    if (int rc = CheckUser("MUSER_SessGet", user, f); rc != MUSER_SESS_OK) return rc;
    Locked file;
    std::vector<WebSessionRecord> recs;
    int at = -1;
    if (FileSize(f.path) < 0) LOG_FileLine(TW_ErrorLog(), "%s", f.path);
    if (int rc = OpenAndFind("MUSER_SessGet", f, key, false, file, recs, at); rc != MUSER_SESS_OK) return rc;
    *out = recs[static_cast<size_t>(at)];
    return MUSER_SESS_OK;
}

}  // extern "C"
