// The four stored records of the domain subsystem, byte for byte: the
// domain table's and the host table's records, the domain administrator
// record and the domain information record. Offsets are pinned here; the
// encoders and decoders go field by field through these offsets, integers
// little-endian, so the files read the same on any host.
//
// Invariants of the stored files (cited by the write paths and the tests'
// checkers):
//   T1  DomainTable and HostTable hold whole records from byte 0. Readers
//       take size / record size records and never read a partial tail. A
//       partial tail exists only after an append was interrupted; the next
//       writer, under its exclusive lock, cuts it off before anything else.
//   T2  The records are sorted strictly by name in byte order (no name
//       twice); names are lower case and end in a NUL within 64 bytes.
//   T3  DomainTable holds at most 2,048 records, HostTable at most 4,096.
//   T4  A change is either one whole record written at the end of the
//       whole records (an insert that sorts last) or a new file renamed over
//       the table (every other change). A reader sees the old table or the
//       new one; the torn end of an append is invisible by T1.
//   A1  DomainAdm holds whole 92-byte records in the order they were added;
//       an interrupted append leaves a partial tail handled as in T1. A
//       removal renames a new file over the list.
//   D1  ".DomainInfo" is replaced whole by rename; a file shorter than 584
//       bytes is never read as a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/host/le_bytes.h"
#include "tarnwick_domains.h"

namespace tw::domains {

constexpr size_t kNameSize = DOMAIN_NAME_SIZE;

// ---- the stored bytes, field by field ------------------------------------
struct DomainRecLayout {
    uint8_t domain[kNameSize];
    uint8_t host[kNameSize];
    uint8_t counters[4][4];
};
static_assert(sizeof(DomainRecLayout) == DOMAIN_REC_SIZE);
static_assert(offsetof(DomainRecLayout, domain) == 0);
static_assert(offsetof(DomainRecLayout, host) == 64);
static_assert(offsetof(DomainRecLayout, counters) == 128);

struct HostRecLayout {
    uint8_t host[kNameSize];
    uint8_t domain[kNameSize];
};
static_assert(sizeof(HostRecLayout) == HOST_REC_SIZE);
static_assert(offsetof(HostRecLayout, host) == 0);
static_assert(offsetof(HostRecLayout, domain) == 64);

struct DomainAdmLayout {
    uint8_t domain[kNameSize];
    uint8_t uid[DOMAIN_ADM_UID_SIZE];
    uint8_t level[4];
    uint8_t added[4];
};
static_assert(sizeof(DomainAdmLayout) == DOMAIN_ADM_REC_SIZE);
static_assert(offsetof(DomainAdmLayout, domain) == 0);
static_assert(offsetof(DomainAdmLayout, uid) == 64);
static_assert(offsetof(DomainAdmLayout, level) == 84);
static_assert(offsetof(DomainAdmLayout, added) == 88);

struct DomainInfoLayout {
    uint8_t domain[kNameSize];
    uint8_t admin1[256];
    uint8_t created[4];
    uint8_t admin2[260];
};
static_assert(sizeof(DomainInfoLayout) == DOMAIN_INFO_SIZE);
static_assert(offsetof(DomainInfoLayout, domain) == 0);
static_assert(offsetof(DomainInfoLayout, admin1) == 64);
static_assert(offsetof(DomainInfoLayout, created) == 320);
static_assert(offsetof(DomainInfoLayout, admin2) == 324);

// The public records keep the same shape (no padding), so callers may treat
// a record's memory as its file image on a little-endian host; the codec
// below does not rely on that.
static_assert(sizeof(DomainRecord) == DOMAIN_REC_SIZE);
static_assert(offsetof(DomainRecord, host) == offsetof(DomainRecLayout, host));
static_assert(offsetof(DomainRecord, counters) == offsetof(DomainRecLayout, counters));
static_assert(sizeof(HostRecord) == HOST_REC_SIZE);
static_assert(offsetof(HostRecord, domain) == offsetof(HostRecLayout, domain));
static_assert(sizeof(DomainAdmRecord) == DOMAIN_ADM_REC_SIZE);
static_assert(offsetof(DomainAdmRecord, uid) == offsetof(DomainAdmLayout, uid));
static_assert(offsetof(DomainAdmRecord, level) == offsetof(DomainAdmLayout, level));
static_assert(offsetof(DomainAdmRecord, added) == offsetof(DomainAdmLayout, added));
static_assert(sizeof(DomainInfo) == DOMAIN_INFO_SIZE);
static_assert(offsetof(DomainInfo, admin1) == offsetof(DomainInfoLayout, admin1));
static_assert(offsetof(DomainInfo, created) == offsetof(DomainInfoLayout, created));
static_assert(offsetof(DomainInfo, admin2) == offsetof(DomainInfoLayout, admin2));

// ---- field helpers ---------------------------------------------------------
// A text field: the text up to its NUL, zero-padded; a text that fills the
// field is cut so that the stored field keeps a NUL (callers check lengths
// before they store, so nothing valid is ever cut).
template <size_t N>
inline void PutText(uint8_t *out, const char (&text)[N]) {
    static_assert(N > 0);
    size_t n = strnlen(text, N - 1);
    memcpy(out, text, n);
    memset(out + n, 0, N - n);
}
// A stored text field into a C string: ends at the field's last byte
// whatever the file holds.
template <size_t N>
inline void GetText(char (&text)[N], const uint8_t *in) {
    memcpy(text, in, N - 1);
    text[N - 1] = '\0';
}
inline void PutI32(uint8_t *out, int32_t v) { StoreLE32(out, static_cast<uint32_t>(v)); }
inline int32_t GetI32(const uint8_t *in) { return static_cast<int32_t>(LoadLE32(in)); }

// ---- records -----------------------------------------------------------------
inline void EncodeDomainRec(const DomainRecord &r, uint8_t *out) {
    PutText(out + offsetof(DomainRecLayout, domain), r.domain);
    PutText(out + offsetof(DomainRecLayout, host), r.host);
    for (int i = 0; i < 4; ++i) PutI32(out + offsetof(DomainRecLayout, counters) + 4 * i, r.counters[i]);
}
inline void DecodeDomainRec(const uint8_t *in, DomainRecord &r) {
    GetText(r.domain, in + offsetof(DomainRecLayout, domain));
    GetText(r.host, in + offsetof(DomainRecLayout, host));
    for (int i = 0; i < 4; ++i) r.counters[i] = GetI32(in + offsetof(DomainRecLayout, counters) + 4 * i);
}

inline void EncodeHostRec(const HostRecord &r, uint8_t *out) {
    PutText(out + offsetof(HostRecLayout, host), r.host);
    PutText(out + offsetof(HostRecLayout, domain), r.domain);
}
inline void DecodeHostRec(const uint8_t *in, HostRecord &r) {
    GetText(r.host, in + offsetof(HostRecLayout, host));
    GetText(r.domain, in + offsetof(HostRecLayout, domain));
}

inline void EncodeAdmRec(const DomainAdmRecord &r, uint8_t *out) {
    PutText(out + offsetof(DomainAdmLayout, domain), r.domain);
    PutText(out + offsetof(DomainAdmLayout, uid), r.uid);
    PutI32(out + offsetof(DomainAdmLayout, level), r.level);
    PutI32(out + offsetof(DomainAdmLayout, added), r.added);
}
inline void DecodeAdmRec(const uint8_t *in, DomainAdmRecord &r) {
    GetText(r.domain, in + offsetof(DomainAdmLayout, domain));
    GetText(r.uid, in + offsetof(DomainAdmLayout, uid));
    r.level = GetI32(in + offsetof(DomainAdmLayout, level));
    r.added = GetI32(in + offsetof(DomainAdmLayout, added));
}

// The tools' bytes are carried as they are, the name's bytes after its NUL
// too, so a record read and written back is unchanged byte for byte.
inline void EncodeDomainInfo(const DomainInfo &r, uint8_t *out) {
    memcpy(out + offsetof(DomainInfoLayout, domain), r.domain, kNameSize);
    out[offsetof(DomainInfoLayout, domain) + kNameSize - 1] = 0;
    memcpy(out + offsetof(DomainInfoLayout, admin1), r.admin1, sizeof r.admin1);
    PutI32(out + offsetof(DomainInfoLayout, created), r.created);
    memcpy(out + offsetof(DomainInfoLayout, admin2), r.admin2, sizeof r.admin2);
}
inline void DecodeDomainInfo(const uint8_t *in, DomainInfo &r) {
    memcpy(r.domain, in + offsetof(DomainInfoLayout, domain), kNameSize);
    r.domain[kNameSize - 1] = '\0';
    memcpy(r.admin1, in + offsetof(DomainInfoLayout, admin1), sizeof r.admin1);
    r.created = GetI32(in + offsetof(DomainInfoLayout, created));
    memcpy(r.admin2, in + offsetof(DomainInfoLayout, admin2), sizeof r.admin2);
}

}  // namespace tw::domains
