// Byte codec of one ".sessions" record: 348 bytes, little-endian integers
// at fixed offsets, texts NUL-padded.
#include <cstddef>
#include <cstring>
#include <ctime>

#include "foundation/host/le_bytes.h"
#include "tarnwick_foundation.h"

#include "web/user_session_internal.h"

static_assert(sizeof(WebSessionRecord) == 348, "session record is 348 bytes");
static_assert(offsetof(WebSessionRecord, key_prefix) == 0);
static_assert(offsetof(WebSessionRecord, pref_snapshot) == 10);
static_assert(offsetof(WebSessionRecord, pad) == 266);
static_assert(offsetof(WebSessionRecord, level) == 268);
static_assert(offsetof(WebSessionRecord, extra_quota) == 272);
static_assert(offsetof(WebSessionRecord, domain) == 276);
static_assert(offsetof(WebSessionRecord, crumb) == 332);
static_assert(offsetof(WebSessionRecord, state) == 336);
static_assert(offsetof(WebSessionRecord, last_access) == 340);
static_assert(offsetof(WebSessionRecord, client_ip) == 344);

namespace tw::web {


void EncodeRecord(const WebSessionRecord &rec, uint8_t out[kRecordSize]) {
    memset(out, 0, kRecordSize);
    memcpy(out + 0, rec.key_prefix, 10);
    memcpy(out + 10, rec.pref_snapshot, 256);
    tw::StoreLE32(out + 268, rec.level);
    tw::StoreLE32(out + 272, rec.extra_quota);
    memcpy(out + 276, rec.domain, 56);
    tw::StoreLE32(out + 332, static_cast<uint32_t>(rec.crumb));
    tw::StoreLE32(out + 336, static_cast<uint32_t>(rec.state));
    tw::StoreLE32(out + 340, static_cast<uint32_t>(rec.last_access));
    // The address is kept in network order: its bytes go as they are.
    memcpy(out + 344, &rec.client_ip, 4);
}

void DecodeRecord(const uint8_t in[kRecordSize], WebSessionRecord &rec) {
    memset(&rec, 0, sizeof rec);
    memcpy(rec.key_prefix, in + 0, 10);
    memcpy(rec.pref_snapshot, in + 10, 256);
    rec.level = tw::LoadLE32(in + 268);
    rec.extra_quota = tw::LoadLE32(in + 272);
    memcpy(rec.domain, in + 276, 56);
    rec.crumb = static_cast<int32_t>(tw::LoadLE32(in + 332));
    rec.state = static_cast<int32_t>(tw::LoadLE32(in + 336));
    rec.last_access = static_cast<int32_t>(tw::LoadLE32(in + 340));
    memcpy(&rec.client_ip, in + 344, 4);
}

int32_t NewCrumb() {
    for (int tries = 0; tries < 8; ++tries) {
        uint32_t v = 0;
        if (TW_Random(&v, sizeof v) == 0 && (v & 0x7FFFFFFFu) != 0) return static_cast<int32_t>(v & 0x7FFFFFFFu);
    }
    return 0;
}

}  // namespace tw::web
