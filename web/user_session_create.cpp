// Making sessions: creation and re-creation (a new record in front, the
// user's other records invalidated unless several may stay valid) and the
// update of a record from the process state. These read the password
// record, so they live apart from the checks a page request makes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/host/clock.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"
#include "tarnwick_web.h"
#include "web/user_session_internal.h"

using namespace tw::web;

namespace {

// The cookie domain into the record's 56 bytes (NUL-padded, cut).
void SetDomain(WebSessionRecord &rec, const char *domain) {
    // Zeroing first leaves every byte past the copied text NUL; a domain of 56 or more characters
    // fills the field with no terminator, which readers handle with strnlen.
    memset(rec.domain, 0, sizeof rec.domain);
    memcpy(rec.domain, domain, strnlen(domain, sizeof rec.domain));
}

// The snapshot of a preference record as sessions store it: the user's
// stored preferences with the record's language, options and scheme.
void BuildSnapshot(const char *user, const PreferenceRecord *pref, char out[256]) {
    // pref may be &Preference itself (the update passes it, and CreateSession falls back to it),
    // so its language, options and scheme are saved before load_pref runs.
    char language[sizeof pref->language];
    memcpy(language, pref->language, sizeof language);
    language[sizeof language - 1] = '\0';
    int options = pref->lang_options, scheme = pref->scheme;
    load_pref(user);
    // The bits that turn the crumb check off and the login captcha on are
    // the stored preferences' own, whatever language the request chose.
    const int guarded = TW_LANG_OPT_NO_CRUMB | TW_LANG_OPT_LOGIN_CAPTCHA;
    const int stored = Preference.lang_options & guarded;
    // An empty request language keeps the stored preferences' language, options and scheme as
    // loaded.
    if (language[0]) {
        memcpy(Preference.language, language, sizeof language);
        Preference.lang_options = options;
        Preference.scheme = scheme;
    }
    int default_options = 0;
    langconf_get(Preference.language, Preference.charset_enc, Preference.charset_web, &Preference.charset_8bit,
                 &Preference.lang_extra, &default_options);
    // Options of 0 take the language's defaults from langconf_get; the guarded bits are then put
    // back whatever the options came from.
    if (Preference.lang_options == 0) Preference.lang_options = default_options;
    // Example: the request's options set TW_LANG_OPT_NO_CRUMB but the stored ones do not, so
    // stored is 0 for that bit and the snapshot has it cleared.
    Preference.lang_options = (Preference.lang_options & ~guarded) | stored;
    MUSER_SessSnapshotEncode(&Preference, out);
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
    // Null domain, host or pref fall back to the process context and the current preferences.
    if (!domain) domain = session.cookie_domain;
    if (!host) host = session.my_hostname;
    if (!pref) pref = &Preference;

    char language[sizeof pref->language];
    memcpy(language, pref->language, sizeof language);
    language[sizeof language - 1] = '\0';
    // The key carries the language only up to its first '#' or '_', so "ab_cd" yields "ab".
    language[strcspn(language, "#_")] = '\0';

    WebSessionRecord rec;
    memset(&rec, 0, sizeof rec);
    BuildSnapshot(user, pref, rec.pref_snapshot);
    // key points to a static buffer that the next MUSER_SessKeyGen call overwrites; callers
    // receive that same pointer.
    char *key = MUSER_SessKeyGen(user, host, language);
    if (!key) {
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCreate-- session key too long(%s)", user);
        return nullptr;
    }
    // Only the key's head ("$", 8 hex digits, ".") goes into the record; the user, host and
    // language part is not stored.
    memcpy(rec.key_prefix, key, 10);
    int64_t now = tw::Now();
    rec.last_access = static_cast<int32_t>(now);
    rec.level = pw.level;
    rec.extra_quota = pw.extra_quota;
    rec.client_ip = TW_ClientAddr(nullptr);
    SetDomain(rec, domain);

    Locked file;
    // Exclusive lock, creating the file when absent; Locked drops the lock on every return below.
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
    // Re-creation passes "" for a null old key, which FindByKey never matches (shorter than the
    // head), so the context's crumb is kept; plain creation passes null and always draws a new
    // crumb.
    if (old_key) {
        int at = FindByKey(old, old_key);
        crumb = at >= 0 ? old[static_cast<size_t>(at)].crumb : session.crumb;
    }
    if (crumb == 0) crumb = tw::web::NewCrumb();
    // NewCrumb returns 0 only after eight failed tries at random bytes; no session is made without
    // a crumb.
    if (crumb == 0) {
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCreate-- no random source(%s)", user);
        return nullptr;
    }
    rec.crumb = crumb;

    std::vector<WebSessionRecord> out;
    out.reserve(old.size() + 1);
    // The new record goes first; old records past their time-out plus one day are dropped, the
    // rest are kept and flagged invalidated (state bit 1) unless multi has MUSER_SESS_MULTI.
    out.push_back(rec);
    for (WebSessionRecord &r : old) {
        if (DueForPurge(r, now)) continue;
        if (!(multi & MUSER_SESS_MULTI)) r.state |= 1;
        out.push_back(r);
    }
    // The file is replaced through a temporary file and rename while the old one stays exclusively
    // locked.
    if (!WriteAllRecords(f, out)) {
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCreate--Write file (%s) error:%d", f.path, errno);
        return nullptr;
    }
    // The context takes the level, quota and crumb only after the write succeeded.
    session.ulevel = static_cast<int32_t>(pw.level);
    session.level_extra = static_cast<int32_t>(pw.extra_quota);
    session.crumb = crumb;
    return key;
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
    // A null old key becomes "", so re-creation always carries over the context's crumb when no
    // record matches.
    return CreateSession(user, old_key ? old_key : "", multi, domain, host, pref);
}

char *MUSER_SessRecreate(const char *user, const char *old_key, int multi) {
    return CreateSession(user, old_key ? old_key : "", multi, nullptr, nullptr, nullptr);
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
    // A size check without the lock; OpenAndFind repeats it under the lock before reading.
    if (!HoldsRecord(f.path)) return MUSER_SESS_NOTFOUND;
    char snapshot[256];
    // The snapshot is built from the current preferences before the lock is taken, so load_pref
    // runs unlocked.
    BuildSnapshot(user, &Preference, snapshot);
    Locked file;
    std::vector<WebSessionRecord> recs;
    int at = -1;
    if (int rc = OpenAndFind("MUSER_SessUpdate", f, key, true, file, recs, at); rc != MUSER_SESS_OK) return rc;
    // at is valid here because OpenAndFind returned MUSER_SESS_OK.
    WebSessionRecord &rec = recs[static_cast<size_t>(at)];
    memcpy(rec.pref_snapshot, snapshot, sizeof rec.pref_snapshot);
    rec.last_access = static_cast<int32_t>(tw::Now());
    rec.level = pw.level;
    rec.extra_quota = pw.extra_quota;
    rec.client_ip = TW_ClientAddr(nullptr);
    SetDomain(rec, session.cookie_domain);
    // A failed write is only logged; the caller still receives MUSER_SESS_OK and the context is
    // unchanged by this call.
    if (!WriteRecordAt(file.fd.get(), rec, static_cast<size_t>(at)))
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessUpdate--Write file (%s) error:%d", f.path, errno);
    return MUSER_SESS_OK;
}


}  // extern "C"
