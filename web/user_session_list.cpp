// Listing a user's sessions for the administration tools: the state of each
// used record (last access, client, invalidated, expired) read under the
// shared lock. Key heads never leave this file: a listing is not a way to
// learn a key.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/host/clock.h"
#include "tarnwick_foundation.h"
#include "tarnwick_web.h"
#include "web/user_session_internal.h"

using namespace tw::web;

extern "C" int MUSER_SessList(const char *user, MUSER_SessInfo **list, int *count) {
    if (!list || !count) return MUSER_SESS_BADARG;
    *list = nullptr;
    *count = 0;
    SessFile f;
    if (int rc = CheckUser("MUSER_SessList", user, f); rc != MUSER_SESS_OK) return rc;
    Locked file;
    file.fd = OpenLocked(f.path, false, false);
    if (!file.fd) {
        if (errno == ENOENT) return MUSER_SESS_OK;
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessList--Open file (%s) error:%d", f.path, errno);
        return MUSER_SESS_IOERR;
    }
    std::vector<WebSessionRecord> recs;
    bool marked = false;
    if (!ReadRecords(file.fd.get(), recs, &marked)) {
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessList--Read file (%s) error:%d", f.path, errno);
        return MUSER_SESS_IOERR;
    }
    if (recs.empty()) return MUSER_SESS_OK;
    if (!marked) return MUSER_SESS_BADVERSION;
    auto *out = static_cast<MUSER_SessInfo *>(calloc(recs.size(), sizeof(MUSER_SessInfo)));
    if (!out) return MUSER_SESS_IOERR;
    int64_t now = tw::Now();
    int n = 0;
    for (const WebSessionRecord &rec : recs) {
        if (rec.last_access == 0) continue;
        MUSER_SessInfo &info = out[n++];
        info.last_access = rec.last_access;
        info.client_ip = rec.client_ip;
        memcpy(info.domain, rec.domain, sizeof info.domain);
        info.domain[sizeof info.domain - 1] = '\0';
        info.invalidated = rec.state & 1;
        // The same idle test as the check: the time-out in the record's snapshot.
        info.expired = now - static_cast<int64_t>(rec.last_access) > static_cast<int64_t>(SnapshotTimeout(rec.pref_snapshot));
    }
    if (n == 0) {
        free(out);
        return MUSER_SESS_OK;
    }
    *list = out;
    *count = n;
    return MUSER_SESS_OK;
}
