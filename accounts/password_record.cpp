// Byte layout of the password record (see password_record.h). The in-memory
// struct mirrors the stored layout; the integer field is written and read
// byte by byte so the file is little-endian on any host.
#include "accounts/password_record.h"

#include <cstddef>
#include <cstring>

#include "foundation/host/le_bytes.h"

namespace tw::accounts {

static_assert(sizeof(PasswordRecord) == PASSWD_RECORD_SIZE);
static_assert(offsetof(PasswordRecord, crypted) == kPassCryptedOffset);
static_assert(offsetof(PasswordRecord, extra_quota) == kPassExtraQuotaOffset);
static_assert(offsetof(PasswordRecord, level) == kPassLevelOffset);
static_assert(offsetof(PasswordRecord, reserved1) == 69);
static_assert(offsetof(PasswordRecord, flags) == kPassFlagsOffset);
static_assert(offsetof(PasswordRecord, reserved2) == 72);

void EncodePasswordRecord(const PasswordRecord &rec, uint8_t out[PASSWD_RECORD_SIZE]) {
    memset(out, 0, PASSWD_RECORD_SIZE);
    memcpy(out + kPassCryptedOffset, rec.crypted, sizeof rec.crypted);
    tw::StoreLE32(out + kPassExtraQuotaOffset, rec.extra_quota);
    out[kPassLevelOffset] = rec.level;
    memcpy(out + 69, rec.reserved1, sizeof rec.reserved1);
    out[kPassFlagsOffset] = rec.flags;
    memcpy(out + 72, rec.reserved2, sizeof rec.reserved2);
}

void DecodePasswordRecord(const uint8_t in[PASSWD_RECORD_SIZE], PasswordRecord *rec) {
    memcpy(rec->crypted, in + kPassCryptedOffset, sizeof rec->crypted);
    // The hash is at most 63 characters; a damaged file whose 64 bytes hold
    // no NUL must not send readers of the string past the field.
    rec->crypted[sizeof rec->crypted - 1] = '\0';
    rec->extra_quota = tw::LoadLE32(in + kPassExtraQuotaOffset);
    rec->level = in[kPassLevelOffset];
    memcpy(rec->reserved1, in + 69, sizeof rec->reserved1);
    rec->flags = in[kPassFlagsOffset];
    memcpy(rec->reserved2, in + 72, sizeof rec->reserved2);
}

}  // namespace tw::accounts
