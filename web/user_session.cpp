// The session store: ".sessions" in the user's home, a two-byte "V2" mark
// followed by 348-byte records, newest first. This file holds what a page
// request uses (check, touch, load, clear, get); creation and update are in
// user_session_create.cpp. Writers hold the exclusive whole-file lock,
// readers the shared one, for the whole operation.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/host/clock.h"
#include "foundation/host/secret_text.h"
#include "foundation/host/file_read.h"
#include "foundation/host/unique_fd.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"
#include "tarnwick_web.h"
#include "web/client_addr.h"
#include "web/session_key_guard.h"
#include "web/user_session_internal.h"

using namespace tw::web;

namespace {

void CopyDomainToContext(const WebSessionRecord &rec) {
    size_t n = strnlen(rec.domain, sizeof rec.domain);
    memcpy(session.cookie_domain, rec.domain, n);
    session.cookie_domain[n] = '\0';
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
// the global one). The sets hold real addresses: a record made by an IPv6
// client holds only the key of its prefix, which is never matched against
// a rule, so a change away from it is never trusted. A record stored
// without an address (0) is matched as "0.0.0.0", like any other address.
bool TrustedChange(const WebSessionRecord &rec) {
    if (IsIpv6Key(rec.client_ip)) return false;
    ClientIp stored_ip;
    stored_ip.v4 = rec.client_ip;
    std::string stored = IpText(stored_ip);
    char now_text[TW_CLIENT_ADDR_TEXT_MAX];
    if (TW_ClientAddrText(now_text, sizeof now_text) == 0) return false;
    std::string now = now_text;
    char domain[sizeof rec.domain + 1];
    memcpy(domain, rec.domain, sizeof rec.domain);
    domain[sizeof rec.domain] = '\0';
    char domain_conf[TW_PATH_MAX + 16] = "";
    if (domain[0] && isMultiDomain() &&
        !tw::DomainFilePath(domain, tw::layout::kDomainConf, domain_conf, sizeof domain_conf))
        domain_conf[0] = '\0';
    char global_conf[TW_PATH_MAX];
    if (TW_Path(global_conf, sizeof global_conf, tw::layout::kSiteConf) < 0) return false;
    for (int i = 0; i < 10; ++i) {
        char key[32];
        snprintf(key, sizeof key, "SPS_SESS_TRUSTED_IPSET%d", i);
        const char *set = domain_conf[0] ? file_env(domain_conf, key) : nullptr;
        if (!set || !*set) set = file_env(global_conf, key);
        if (set && *set && MatchesSet(stored, set) && MatchesSet(now, set)) return true;
    }
    return false;
}

}  // namespace

extern "C" {

int MUSER_SessCheck(const char *user, const char *key, int flags) {
    if (!user || !*user || !key || !*key) return MUSER_SESS_BADARG;
    // A client locked out for guessing keys gets the answer of a wrong key.
    uint32_t client = TW_ClientAddr(nullptr);
    if (KeyChecksLocked(client)) {
        char masked[256];
        tw::MaskSecret(key, masked, sizeof masked);
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--client locked out(%s/%s:%s)", user, StoredText(client).c_str(),
                     masked);
        return MUSER_SESS_NOTFOUND;
    }

    SessFile f;
    if (int rc = CheckUser("MUSER_SessCheck", user, f); rc != MUSER_SESS_OK) return rc;
    bool touch = flags & MUSER_SESS_TOUCH;
    Locked file;
    off_t size = 0;
    file.fd = OpenLocked(f.path, touch, false, &size);
    if (!file.fd) {
        if (errno == ENOENT) return MUSER_SESS_NOTFOUND;
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--Open file (%s) error:%d", f.path, errno);
        return MUSER_SESS_IOERR;
    }
    if (size <= 0) return MUSER_SESS_NOTFOUND;
    // One read of the whole file: it is small (at most its cap), and one
    // call is cheaper than one per record.
    tw::WholeFile whole;
    tw::WholeRead read = tw::ReadWholeFd(file.fd.get(), tw::layout::kSessionsCap, whole);
    if (read == tw::WholeRead::kTooLarge) {
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--Session file (%s) over %zu bytes: refused", f.path,
                     tw::layout::kSessionsCap);
        return MUSER_SESS_IOERR;
    }
    if (read != tw::WholeRead::kOk) {
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--Open file (%s) error:%d", f.path, errno);
        return MUSER_SESS_IOERR;
    }
    std::unique_ptr<uint8_t[], tw::FreeDeleter> bytes(reinterpret_cast<uint8_t *>(whole.data.release()));
    size_t length = whole.size;
    if (length < kHeaderSize || Mark(bytes.get()) != MUSER_SESS_FILE_MARK) {
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--Incorrect session file version(%s)", f.path);
        unlink(f.path);
        return MUSER_SESS_BADVERSION;
    }

    uint32_t current = (flags & MUSER_SESS_CHECKIP) ? client : 0;
    bool whole_head = strnlen(key, kKeyHeadSize) == kKeyHeadSize;
    size_t count = (length - kHeaderSize) / kRecordSize;
    bool key_found = false;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *buf = bytes.get() + kHeaderSize + i * kRecordSize;
        if (!whole_head || !tw::SecretEqual(buf, key, kKeyHeadSize)) continue;
        key_found = true;
        WebSessionRecord rec;
        tw::web::DecodeRecord(buf, rec);
        if ((flags & MUSER_SESS_CHECKIP) && current != 0 && current != rec.client_ip && !TrustedChange(rec)) {
            char now[TW_CLIENT_ADDR_TEXT_MAX];
            TW_ClientAddrText(now, sizeof now);
            LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--Incorrect session IP(%s/%s:%s)", user,
                         StoredText(rec.client_ip).c_str(), now);
            continue;
        }
        if (rec.state & 1) return MUSER_SESS_INVALID;
        MUSER_SessSnapshotDecode(rec.pref_snapshot, sizeof rec.pref_snapshot, &Preference);
        session.ulevel = static_cast<int32_t>(rec.level);
        session.level_extra = static_cast<int32_t>(rec.extra_quota);
        session.crumb = rec.crumb;
        CopyDomainToContext(rec);
        int64_t now = tw::Now();
        if (now - static_cast<int64_t>(rec.last_access) > static_cast<int64_t>(Preference.cookie_timeout))
            return MUSER_SESS_EXPIRED;
        if (touch) {
            rec.last_access = static_cast<int32_t>(now);
            if (!WriteRecordAt(file.fd.get(), rec, i))
                LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--Write file (%s) error:%d", f.path, errno);
        }
        return MUSER_SESS_OK;
    }
    if (!key_found) NoteWrongKey(client, user, key);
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

