// The session store: ".sessions" in the user's home, a two-byte "V2" mark
// followed by 348-byte records, newest first. This file holds load, clear
// and get; the check of every page request (and touch) is in
// user_session_check.cpp, creation and update in user_session_create.cpp.
// Writers hold the exclusive whole-file lock, readers the shared one, for
// the whole operation.
#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/host/clock.h"
#include "tarnwick_foundation.h"
#include "tarnwick_web.h"
#include "web/user_session_internal.h"

using namespace tw::web;

extern "C" {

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
        rec.last_access = static_cast<int32_t>(tw::Now());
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
    int64_t now = tw::Now();
    std::vector<WebSessionRecord> kept;
    for (size_t i = 0; i < recs.size(); ++i) {
        if (static_cast<int>(i) == at) {
            recs[i].state |= 1;
            kept.push_back(recs[i]);
        } else if (!DueForPurge(recs[i], now)) {
            kept.push_back(recs[i]);
        }
    }
    if (!WriteAllRecords(f, kept)) {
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

