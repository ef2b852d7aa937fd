// Sort keys of records in the delivery layout (delivery_format.h): where
// they live in the record, how they are derived, and how the key query
// compares records.
//
//   record offset  size  field
//   254            2     zero
//   256            16    sender key: local part of the first From address,
//                        ASCII case-folded, cut to 16 bytes, zero-padded
//   272            16    subject key: base subject (leading "Re:", "Fwd:",
//                        "Fw:" and "[list]" tags removed, repeatedly),
//                        ASCII case-folded, cut to 16 bytes, zero-padded
//   288            4     zero
//
// Keys compare as unsigned bytes, so a key that is a prefix of another
// sorts first. Both keys zero means "not written" (a record delivered before
// keys existed): readers derive the keys from the fields, which gives the
// same bytes a writer would have stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mailstore/delivery_format.h"
#include "tarnwick_mailstore.h"

namespace midx {

constexpr size_t kKeySize = 16;
constexpr size_t kSenderKey = 256;
constexpr size_t kSubjectKey = kSenderKey + kKeySize;
constexpr size_t kKeysEnd = kSubjectKey + kKeySize;

// After the delivery layout's fields and the two bytes MBX_MsgRecSet owns,
// before the index's own word.
static_assert(kSenderKey >= delivery::kRecSetBytes + 2);
static_assert(delivery::kSubject + delivery::kSubjectSize <= delivery::kRecSetBytes);
static_assert(kSubjectKey == 272 && kKeysEnd == 288);
static_assert(kKeysEnd <= offsetof(MIDX_REC, index));

// The key of `in` into out[0..size), no terminator; returns the length
// written (the key is cut at size).
size_t SenderKey(std::string_view from, char *out, size_t size);
size_t BaseSubject(std::string_view subject, char *out, size_t size);

// A stored text field of a marked record (sender or subject), up to its NUL
// or the end of the field.
std::string_view StoredField(const MIDX_REC &rec, int key);

// The 16 key bytes of a marked record for `key`, from the record or derived
// from the field when the record's keys were never written.
void KeyBytes(const MIDX_REC &rec, int key, uint8_t out[kKeySize]);

}  // namespace midx
