// Byte codec of one ".sessions" record (layout and invariants in
// session_format.h): every field at its SessionLayout offset, integers
// through the little-endian helpers; plus the crumb and the masking of
// secrets for log lines.
#include <cstddef>
#include <cstring>
#include <ctime>

#include "foundation/host/le_bytes.h"
#include "tarnwick_foundation.h"

#include "web/user_session_internal.h"

namespace tw::web {

namespace {
using L = SessionLayout;
}  // namespace

void EncodeRecord(const WebSessionRecord &rec, uint8_t out[kRecordSize]) {
    memset(out, 0, kRecordSize);
    memcpy(out + offsetof(L, key_prefix), rec.key_prefix, sizeof(L::key_prefix));
    memcpy(out + offsetof(L, pref_snapshot), rec.pref_snapshot, sizeof(L::pref_snapshot));
    tw::StoreLE32(out + offsetof(L, level), rec.level);
    tw::StoreLE32(out + offsetof(L, extra_quota), rec.extra_quota);
    memcpy(out + offsetof(L, domain), rec.domain, sizeof(L::domain));
    tw::StoreLE32(out + offsetof(L, crumb), static_cast<uint32_t>(rec.crumb));
    tw::StoreLE32(out + offsetof(L, state), static_cast<uint32_t>(rec.state));
    tw::StoreLE32(out + offsetof(L, last_access), static_cast<uint32_t>(rec.last_access));
    // The address is kept in network order: its bytes go as they are.
    memcpy(out + offsetof(L, client_ip), &rec.client_ip, sizeof(L::client_ip));
}

void DecodeRecord(const uint8_t in[kRecordSize], WebSessionRecord &rec) {
    memset(&rec, 0, sizeof rec);
    memcpy(rec.key_prefix, in + offsetof(L, key_prefix), sizeof(L::key_prefix));
    memcpy(rec.pref_snapshot, in + offsetof(L, pref_snapshot), sizeof(L::pref_snapshot));
    rec.level = tw::LoadLE32(in + offsetof(L, level));
    rec.extra_quota = tw::LoadLE32(in + offsetof(L, extra_quota));
    memcpy(rec.domain, in + offsetof(L, domain), sizeof(L::domain));
    rec.crumb = static_cast<int32_t>(tw::LoadLE32(in + offsetof(L, crumb)));
    rec.state = static_cast<int32_t>(tw::LoadLE32(in + offsetof(L, state)));
    rec.last_access = static_cast<int32_t>(tw::LoadLE32(in + offsetof(L, last_access)));
    memcpy(&rec.client_ip, in + offsetof(L, client_ip), sizeof(L::client_ip));
}

int32_t NewCrumb() {
    for (int tries = 0; tries < 8; ++tries) {
        uint32_t v = 0;
        if (TW_Random(&v, sizeof v) == 0 && (v & 0x7FFFFFFFu) != 0) return static_cast<int32_t>(v & 0x7FFFFFFFu);
    }
    return 0;
}

}  // namespace tw::web
