// A user's ".sessions" file: a two-byte mark "V2" (0x3256 little-endian),
// then 348-byte records (SessionLayout), newest first.
//
// Invariants (cited by the write paths and the tests' checkers):
//   I1  A session file begins with the mark. A file without it holds no
//       session: a check removes it, a creation starts it afresh.
//   I2  After the mark come whole records at 2 + 348 * i. Bytes after the
//       last whole record are ignored by every reader.
//   I3  A used record has last_access != 0 and a key head of "$", 8 hex
//       digits and "."; last_access == 0 marks an unused slot. Bit 0 of
//       state marks a record invalidated (cleared, or replaced by a
//       creation that does not keep other sessions valid).
//   I4  Creation and clearing replace the file whole (temporary file,
//       fsync, rename, under the exclusive lock of the file they replace),
//       so a reader or a crash sees the old record list or the new one,
//       never a mix. Touch and update rewrite one whole record in place at
//       its own offset and nothing else.
//   I5  A creation puts its record first and keeps every other record that
//       is not due for purging, in order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarnwick_web.h"

namespace tw::web {

constexpr size_t kRecordSize = MUSER_SESS_RECORD_SIZE;
constexpr size_t kHeaderSize = 2;

// The stored bytes of one record, field by field; the codec goes by these
// offsets.
struct SessionLayout {
    uint8_t key_prefix[10];
    uint8_t pref_snapshot[256];
    uint8_t pad[2];
    uint8_t level[4];
    uint8_t extra_quota[4];
    uint8_t domain[56];
    uint8_t crumb[4];
    uint8_t state[4];
    uint8_t last_access[4];
    uint8_t client_ip[4];  // network byte order, copied as it is
};
static_assert(sizeof(SessionLayout) == kRecordSize);
static_assert(offsetof(SessionLayout, key_prefix) == 0);
static_assert(offsetof(SessionLayout, pref_snapshot) == 10);
static_assert(offsetof(SessionLayout, pad) == 266);
static_assert(offsetof(SessionLayout, level) == 268);
static_assert(offsetof(SessionLayout, extra_quota) == 272);
static_assert(offsetof(SessionLayout, domain) == 276);
static_assert(offsetof(SessionLayout, crumb) == 332);
static_assert(offsetof(SessionLayout, state) == 336);
static_assert(offsetof(SessionLayout, last_access) == 340);
static_assert(offsetof(SessionLayout, client_ip) == 344);
// The public record has the same shape (it documents the file).
static_assert(sizeof(WebSessionRecord) == kRecordSize);
static_assert(offsetof(WebSessionRecord, client_ip) == offsetof(SessionLayout, client_ip));

// Record <-> its 348 file bytes.
void EncodeRecord(const WebSessionRecord &rec, uint8_t out[kRecordSize]);
void DecodeRecord(const uint8_t in[kRecordSize], WebSessionRecord &rec);

// The two-byte mark at the start of a session file, as a 16-bit value.
inline uint16_t Mark(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace tw::web
