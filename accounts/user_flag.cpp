// User flags: the bits of the password record's flags byte (0x01 the
// password never expires, 0x02 it must be changed; other bits are kept as
// stored). Changes are a read-modify-write through ReadPass and WritePass.
#include <cstring>

#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"

namespace {

// The ID a flag call works on: the given one or, when null or empty, the
// current user, normalised with the default domain.
struct FlagUser {
    const char *given;
    char id[512];
};

FlagUser Resolve(const char *uid) {
    FlagUser u{};
    u.given = (uid && *uid) ? uid : session.user_addr;
    if (MUSER_IDNormalize(u.given, GINI ? GINI->MYDOMAIN : "", u.id, sizeof u.id) != 0) u.id[0] = '\0';
    return u;
}

// The user's record; false (logged) unless ReadPass gave it whole. A short
// or suspended record is never the basis of a rewrite.
bool ReadRecord(const FlagUser &u, PasswordRecord *rec) {
    memset(rec, 0, sizeof *rec);
    if (u.id[0] && ReadPass(u.id, rec) == 0) return true;
    LOG_FileLine(TW_ErrorLog(), "user_flag: error in ReadPass(%s:%s).", u.given, u.id);
    return false;
}

}  // namespace

extern "C" {

int MUF_UserFlagGet(const char *uid, unsigned char *flags) {
    if (!flags) return -4;
    *flags = 0;
    FlagUser u = Resolve(uid);
    PasswordRecord rec;
    if (!ReadRecord(u, &rec)) return -1;
    *flags = rec.flags;
    return 0;
}

int MUF_UserFlagSet(const char *uid, int bits, int mode) {
    if (mode < MUF_MODE_REPLACE || mode > MUF_MODE_ADD) return -4;
    FlagUser u = Resolve(uid);
    PasswordRecord rec;
    if (!ReadRecord(u, &rec)) return -3;
    uint8_t b = static_cast<uint8_t>(bits);
    if (mode == MUF_MODE_ADD)
        rec.flags |= b;
    else if (mode == MUF_MODE_CLEAR)
        rec.flags &= static_cast<uint8_t>(~b);
    else
        rec.flags = b;
    if (WritePass(u.id, &rec) != 0) {
        LOG_FileLine(TW_ErrorLog(), "user_flag: error in WritePass(%s:%s).", u.given, u.id);
        return -2;
    }
    return 0;
}

int MUF_UserFlagTest(const char *uid, int bit) {
    if (bit <= 0 || bit > 128) return -4;
    unsigned char flags = 0;
    if (MUF_UserFlagGet(uid, &flags) != 0) return -1;
    return (flags & bit) ? 1 : 0;
}

}  // extern "C"
