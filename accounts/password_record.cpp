// Codec of the password record (layout and invariants in password_format.h):
// every field is placed at its PasswdLayout offset, the integer through the
// little-endian helpers, so the file is the same on any host.
#include <cstring>

#include "accounts/password_format.h"
#include "foundation/host/le_bytes.h"

namespace tw::accounts {

namespace {
using L = PasswdLayout;
}  // namespace

void EncodePasswordRecord(const PasswordRecord &rec, uint8_t out[PASSWD_RECORD_SIZE]) {
    memset(out, 0, PASSWD_RECORD_SIZE);
    memcpy(out + offsetof(L, crypted), rec.crypted, sizeof(L::crypted));
    tw::StoreLE32(out + offsetof(L, extra_quota), rec.extra_quota);
    out[offsetof(L, level)] = rec.level;
    memcpy(out + offsetof(L, reserved1), rec.reserved1, sizeof(L::reserved1));
    out[offsetof(L, flags)] = rec.flags;
    memcpy(out + offsetof(L, reserved2), rec.reserved2, sizeof(L::reserved2));
}

void DecodePasswordRecord(const uint8_t in[PASSWD_RECORD_SIZE], PasswordRecord *rec) {
    memcpy(rec->crypted, in + offsetof(L, crypted), sizeof(L::crypted));
    // I2: a damaged file whose 64 bytes hold no NUL must not send readers
    // of the string past the field.
    rec->crypted[sizeof rec->crypted - 1] = '\0';
    rec->extra_quota = tw::LoadLE32(in + offsetof(L, extra_quota));
    rec->level = in[offsetof(L, level)];
    memcpy(rec->reserved1, in + offsetof(L, reserved1), sizeof(L::reserved1));
    rec->flags = in[offsetof(L, flags)];
    memcpy(rec->reserved2, in + offsetof(L, reserved2), sizeof(L::reserved2));
}

}  // namespace tw::accounts
