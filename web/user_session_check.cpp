// The session check of every page request (MUSER_SessCheck, and
// MUSER_SessTouch over it): find the record of a key in the user's
// ".sessions", check its address, state and age, load it into the process
// context and refresh its time of last use.
//
// This is the one store operation every CGI process runs, so its path
// keeps to the unavoidable system calls and uses no heap: the file is read
// in blocks into a buffer on the stack, and address texts are fixed
// buffers. Nothing on it may call operator new or a throwing standard
// function, which would link the exception runtime and its start-up work
// into every statically linked program.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "foundation/host/clock.h"
#include "foundation/host/io.h"
#include "foundation/host/secret_text.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"
#include "tarnwick_web.h"
#include "web/client_addr.h"
#include "web/session_key_guard.h"
#include "web/user_session_internal.h"

using namespace tw::web;

namespace {

// Records read per call: one read covers the usual file of a few dozen
// sessions, and the buffer stays the same whatever the file's size.
constexpr size_t kBlockRecords = 64;

// Splits a rule set at commas and blanks; true when addr matches a rule.
bool MatchesSet(const char *addr, const char *set) {
    char rule[512];
    size_t len = 0;
    bool too_long = false;
    for (const char *p = set;; ++p) {
        if (*p == ',' || *p == ' ' || *p == '\t' || *p == '\0') {
            rule[len] = '\0';
            if (len > 0 && !too_long && MNET_IPFRuleMatch(addr, rule)) return true;
            len = 0;
            too_long = false;
            if (*p == '\0') return false;
        } else if (len < sizeof rule - 1) {
            rule[len++] = *p;
        } else {
            too_long = true;  // a rule over 511 characters never matches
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
    IpTextBuf stored = IpText(stored_ip);
    char now[TW_CLIENT_ADDR_TEXT_MAX];
    if (TW_ClientAddrText(now, sizeof now) == 0) return false;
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
        if (set && *set && MatchesSet(stored.s, set) && MatchesSet(now, set)) return true;
    }
    return false;
}

// The outcome of one record whose head matched: a status, or kGoOn when
// the search continues with the next record.
constexpr int kGoOn = -1;

int CheckRecord(const char *user, const SessFile &f, int fd, const uint8_t *buf, size_t index, uint32_t client,
                int flags) {
    WebSessionRecord rec;
    tw::web::DecodeRecord(buf, rec);
    uint32_t current = (flags & MUSER_SESS_CHECKIP) ? client : 0;
    if ((flags & MUSER_SESS_CHECKIP) && current != 0 && current != rec.client_ip && !TrustedChange(rec)) {
        char now[TW_CLIENT_ADDR_TEXT_MAX];
        TW_ClientAddrText(now, sizeof now);
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--Incorrect session IP(%s/%s:%s)", user,
                     StoredText(rec.client_ip).s, now);
        return kGoOn;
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
    if (flags & MUSER_SESS_TOUCH) {
        rec.last_access = static_cast<int32_t>(now);
        if (!WriteRecordAt(fd, rec, index))
            LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--Write file (%s) error:%d", f.path, errno);
    }
    return MUSER_SESS_OK;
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
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--client locked out(%s/%s:%s)", user, StoredText(client).s,
                     masked);
        return MUSER_SESS_NOTFOUND;
    }

    SessFile f;
    if (int rc = CheckUser("MUSER_SessCheck", user, f); rc != MUSER_SESS_OK) return rc;
    Locked file;
    off_t size = 0;
    file.fd = OpenLocked(f.path, flags & MUSER_SESS_TOUCH, false, &size);
    if (!file.fd) {
        if (errno == ENOENT) return MUSER_SESS_NOTFOUND;
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--Open file (%s) error:%d", f.path, errno);
        return MUSER_SESS_IOERR;
    }
    if (size <= 0) return MUSER_SESS_NOTFOUND;
    if (static_cast<size_t>(size) > tw::layout::kSessionsCap) {
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--Session file (%s) over %zu bytes: refused", f.path,
                     tw::layout::kSessionsCap);
        return MUSER_SESS_IOERR;
    }

    // The mark and the first block of records in one read, then block by
    // block; trailing bytes short of a record are ignored.
    // Reads stop at the size the file has under the lock, so the end needs
    // no read of its own.
    size_t left = static_cast<size_t>(size);
    uint8_t block[kHeaderSize + kBlockRecords * kRecordSize];
    ssize_t got = tw::PReadFull(file.fd.get(), block, left < sizeof block ? left : sizeof block, 0);
    if (got < 0) {
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--Open file (%s) error:%d", f.path, errno);
        return MUSER_SESS_IOERR;
    }
    if (static_cast<size_t>(got) < kHeaderSize || Mark(block) != MUSER_SESS_FILE_MARK) {
        LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--Incorrect session file version(%s)", f.path);
        unlink(f.path);
        return MUSER_SESS_BADVERSION;
    }

    bool whole_head = strnlen(key, kKeyHeadSize) == kKeyHeadSize;
    bool key_found = false;
    const uint8_t *records = block + kHeaderSize;
    left -= static_cast<size_t>(got);
    size_t length = static_cast<size_t>(got) - kHeaderSize;
    for (size_t first = 0;;) {
        size_t count = length / kRecordSize;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t *buf = records + i * kRecordSize;
            if (!whole_head || !tw::SecretEqual(buf, key, kKeyHeadSize)) continue;
            key_found = true;
            int rc = CheckRecord(user, f, file.fd.get(), buf, first + i, client, flags);
            if (rc != kGoOn) return rc;
        }
        // Bytes after the last whole record of a block are read again at
        // the start of the next one (only a file's tail can have them).
        left += length - count * kRecordSize;
        if (count == 0 || left < kRecordSize) break;
        first += count;
        records = block;
        size_t want = kBlockRecords * kRecordSize;
        got = tw::PReadFull(file.fd.get(), block, left < want ? left : want,
                            static_cast<off_t>(kHeaderSize + first * kRecordSize));
        if (got < 0) {
            LOG_FileLine(TW_ErrorLog(), "MUSER_SessCheck--Open file (%s) error:%d", f.path, errno);
            return MUSER_SESS_IOERR;
        }
        left -= static_cast<size_t>(got);
        length = static_cast<size_t>(got);
    }
    if (!key_found) NoteWrongKey(client, user, key);
    return MUSER_SESS_NOTFOUND;
}

void MUSER_SessTouch(const char *user, const char *key) { MUSER_SessCheck(user, key, MUSER_SESS_TOUCH); }

}  // extern "C"
