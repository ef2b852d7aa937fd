// The delivery layout: how MBX_Deliver fills the caller part of an index
// record (the 256-byte data area at record offset 36). Readers that sort or
// show by sender or subject read these fields only from records that carry
// the mark; records without it (written by other callers, or before the
// layout existed) stay valid and sort after marked ones.
//
//   record offset  size  field
//   36             4     mark "TWD1"
//   40             1     bits: 0x01 seen (mirrored in the record's flag
//                        0x100, the bit the index summary counts, so a
//                        folder's read count is one summary read)
//   41             3     zero
//   44             96    sender, NUL-terminated (at most 95 bytes)
//   140            112   subject, NUL-terminated (at most 111 bytes)
//   252            2     left to MBX_MsgRecSet (cleared there)
//   254            38    zero, but for the two sort keys at 256 and 272
//                        (midx_keys.h), written by MIDX_SortKeysSet
#pragma once

#include <cstddef>
#include <cstring>

#include "tarnwick_mailstore.h"

namespace delivery {

constexpr size_t kBase = offsetof(MIDX_REC, data);
constexpr size_t kMark = 36;
constexpr size_t kBits = 40;
constexpr size_t kSender = 44;
constexpr size_t kSenderSize = 96;
constexpr size_t kSubject = 140;
constexpr size_t kSubjectSize = 112;
constexpr size_t kRecSetBytes = 252;
constexpr unsigned char kSeen = 0x01;
constexpr uint32_t kSeenFlag = MBX_DELIVERY_SEEN_FLAG;  // the record flag that mirrors kSeen
inline constexpr char kMarkText[4] = {'T', 'W', 'D', '1'};

static_assert(kBase == 36 && kMark == kBase);
static_assert(kBits == kMark + 4 && kSender == kBits + 4);
static_assert(kSubject == kSender + kSenderSize && kSubject + kSubjectSize == kRecSetBytes);
static_assert(kRecSetBytes + 2 <= offsetof(MIDX_REC, index));
static_assert(offsetof(MIDX_REC, index) == 292);

// Byte at record offset off, within the data area.
inline unsigned char *At(MIDX_REC &rec, size_t off) { return rec.data + (off - kBase); }
inline const unsigned char *At(const MIDX_REC &rec, size_t off) { return rec.data + (off - kBase); }

inline bool Marked(const MIDX_REC &rec) { return memcmp(At(rec, kMark), kMarkText, sizeof kMarkText) == 0; }

}  // namespace delivery
