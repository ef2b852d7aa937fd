// The 76-byte password record: ".passwd" in an account's home and the
// password area (bytes 2668..2743) of the account's USER.DB entry.
//
// Invariants (cited by the write paths and the tests' checkers):
//   I1  ".passwd" is exactly 76 bytes: the fields of PasswdLayout in order,
//       extra_quota little-endian. A shorter file reads as damaged
//       (ReadPass returns 1 with what it could read).
//   I2  The 64-byte hash field holds a NUL; the decoder ends the hash at its
//       64th byte whatever the file holds.
//   I3  The file is replaced whole (UpdatePass2, UpdatePass: temporary file,
//       fsync, rename), so a reader sees the old record or the new one,
//       never a mix; WritePass rewrites it in place and keeps its mode
//       (set-user-ID is the suspension mark).
//   I4  The password area of the owner's USER.DB entry equals ".passwd"
//       once a write of ".passwd" has returned. Between the two writes the
//       copy lags: ".passwd" is the record of truth, and
//       updateAllUserInfoPwd(uid, <what ReadPass gives>) brings the copy
//       back in step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarnwick_accounts.h"

namespace tw::accounts {

// The stored bytes, field by field; encode and decode go by these offsets.
struct PasswdLayout {
    uint8_t crypted[PASSWD_CRYPTED_SIZE];
    uint8_t extra_quota[4];
    uint8_t level;
    uint8_t reserved1[2];
    uint8_t flags;
    uint8_t reserved2[4];
};
static_assert(sizeof(PasswdLayout) == PASSWD_RECORD_SIZE);
static_assert(offsetof(PasswdLayout, crypted) == 0);
static_assert(offsetof(PasswdLayout, extra_quota) == 64);
static_assert(offsetof(PasswdLayout, level) == 68);
static_assert(offsetof(PasswdLayout, reserved1) == 69);
static_assert(offsetof(PasswdLayout, flags) == 71);
static_assert(offsetof(PasswdLayout, reserved2) == 72);

// The in-memory record keeps the same shape, so a copy of it is also
// correct on a little-endian host; the codec does not rely on that.
static_assert(sizeof(PasswordRecord) == PASSWD_RECORD_SIZE);
static_assert(sizeof(PasswordRecord::crypted) == sizeof(PasswdLayout::crypted));

void EncodePasswordRecord(const PasswordRecord &rec, uint8_t out[PASSWD_RECORD_SIZE]);
void DecodePasswordRecord(const uint8_t in[PASSWD_RECORD_SIZE], PasswordRecord *rec);

}  // namespace tw::accounts
