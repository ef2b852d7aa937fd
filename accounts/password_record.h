// The 76-byte password record as stored in ".passwd" and in the password
// area of a USER.DB entry: explicit little-endian encoding of PasswordRecord.
#pragma once

#include <cstdint>

#include "tarnwick_accounts.h"

namespace tw::accounts {

constexpr int kPassCryptedOffset = 0;
constexpr int kPassExtraQuotaOffset = 64;
constexpr int kPassLevelOffset = 68;
constexpr int kPassFlagsOffset = 71;

void EncodePasswordRecord(const PasswordRecord &rec, uint8_t out[PASSWD_RECORD_SIZE]);
void DecodePasswordRecord(const uint8_t in[PASSWD_RECORD_SIZE], PasswordRecord *rec);

}  // namespace tw::accounts
