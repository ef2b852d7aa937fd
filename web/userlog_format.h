// The login history "userlogin.log": 200 entries of 16 bytes (3,200 bytes),
// the 100 latest successes first, then the 100 latest failures, each list
// oldest first.
//
// Invariants (cited by the write path and the tests):
//   I1  The file is 3,200 bytes once written; a missing or shorter file
//       reads as entries of zeros (no login).
//   I2  Entry i of a list is at (list * 100 + i) * 16; a new entry goes to
//       the end of its list and the list's oldest entry drops off.
//   I3  code 64..127 (as a signed byte) is a failure, other non-zero codes
//       a success; a zero code is an empty entry.
//   I4  The file is rewritten whole under the exclusive lock; readers take
//       the shared lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw::web {

// One entry's stored bytes, field by field.
struct LoginEntryLayout {
    uint8_t code;      // signed
    uint8_t pad[3];
    uint8_t time[4];   // little-endian Unix time
    uint8_t addr[4];   // network byte order
    uint8_t relay[4];  // network byte order
};
static_assert(sizeof(LoginEntryLayout) == 16);
static_assert(offsetof(LoginEntryLayout, code) == 0);
static_assert(offsetof(LoginEntryLayout, time) == 4);
static_assert(offsetof(LoginEntryLayout, addr) == 8);
static_assert(offsetof(LoginEntryLayout, relay) == 12);

constexpr int kLoginsPerList = 100;
constexpr size_t kLoginEntrySize = sizeof(LoginEntryLayout);
constexpr size_t kLoginFileSize = 2 * kLoginsPerList * kLoginEntrySize;
static_assert(kLoginFileSize == 3200);

}  // namespace tw::web
