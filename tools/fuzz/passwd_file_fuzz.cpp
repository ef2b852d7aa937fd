// libFuzzer target: arbitrary bytes as an account's password file
// ".passwd" (a 76-byte record).
//
// The reader must give exactly the stored fields of a file of at least 76
// bytes (the hash always ends inside its 64 bytes) and refuse a shorter
// one, keeping the caller's fields past what the file holds. Reading never
// changes the file. The readers built on it agree with it: the flag byte,
// the password check (which never accepts a wrong password) and the login
// token, which checks for the text and hash it was made from, and a token
// differing in a digit does not.
// Whatever the reader accepts is written back by WritePass to the same 76
// bytes and read back equal.
#include <cstdint>
#include <cstring>
#include <string>

#include "tools/fuzz/fuzz_home.h"
#include "tarnwick_accounts.h"
#include "tarnwick_web.h"

namespace {

// Hash kinds whose work the stored setting chooses (rounds, cost) could
// take seconds each; the password check is skipped for those.
bool CheapHash(const char *crypted) {
    if (strstr(crypted, "rounds=")) return false;
    if (crypted[0] == '_') return false;
    if (crypted[0] != '$') return true;
    return strncmp(crypted, "$1$", 3) == 0 || strncmp(crypted, "$5$", 3) == 0 || strncmp(crypted, "$6$", 3) == 0;
}

// ReadPass answers from a per-process cache for the user it read last;
// reading another account first makes the next read go to the file.
int ReadFresh(PasswordRecord *rec) {
    PasswordRecord other;
    ReadPass(fuzzhome::kOther, &other);
    return ReadPass(fuzzhome::kUser, rec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzzhome::HomeFile(".passwd");
    const std::string input(reinterpret_cast<const char *>(data), size);
    FUZZ_CHECK(fuzzhome::WriteBytes(path, data, size));

    // The record the reader must give: the file's first 76 bytes over a
    // caller's record, the hash cut at its last byte.
    PasswordRecord rec;
    memset(&rec, 0xA5, sizeof rec);
    uint8_t want[PASSWD_RECORD_SIZE];
    memset(want, 0xA5, sizeof want);
    memcpy(want, data, size < sizeof want ? size : sizeof want);
    want[PASSWD_CRYPTED_SIZE - 1] = 0;
    const bool whole = size >= PASSWD_RECORD_SIZE;

    const int rc = ReadFresh(&rec);
    FUZZ_CHECK(rc == (whole ? 0 : 1));
    FUZZ_CHECK(memcmp(rec.crypted, want, PASSWD_CRYPTED_SIZE) == 0);
    FUZZ_CHECK(rec.extra_quota == fuzzhome::Le32(want + 64));
    FUZZ_CHECK(rec.level == want[68] && rec.flags == want[71]);
    FUZZ_CHECK(memcmp(rec.reserved1, want + 69, 2) == 0 && memcmp(rec.reserved2, want + 72, 4) == 0);
    FUZZ_CHECK(twtest::ReadFile(path) == input);

    unsigned char flags = 0xEE;
    FUZZ_CHECK(MUF_UserFlagGet(fuzzhome::kUser, &flags) == (whole ? 0 : -1));
    FUZZ_CHECK(flags == (whole ? want[71] : 0));

    const int check = passwd_chk(fuzzhome::kUser, "fuzz-wrong-password");
    if (!whole) {
        FUZZ_CHECK(check == -4);
    } else if (!rec.crypted[0]) {
        FUZZ_CHECK(check == -2);
    } else if (CheapHash(rec.crypted)) {
        FUZZ_CHECK(check == -2 || check == -5);
    }

    // A token derives from the hash: it checks for its own text only.
    char token[MTKN_TOKEN_LEN + 1];
    const int gen = MTKN_Gen(fuzzhome::kUser, "fuzz text", token, sizeof token);
    FUZZ_CHECK(gen == (whole && rec.crypted[0] ? MTKN_OK : MTKN_EIO));
    if (gen == MTKN_OK) {
        FUZZ_CHECK(strlen(token) == MTKN_TOKEN_LEN && strspn(token, "0123456789") == MTKN_TOKEN_LEN);
        FUZZ_CHECK(MTKN_Save(fuzzhome::kUser, token) == MTKN_OK);
        FUZZ_CHECK(MTKN_KeyChk(fuzzhome::kUser, token, "fuzz text") == MTKN_OK);
        char other[sizeof token];
        memcpy(other, token, sizeof other);
        other[0] = other[0] == '9' ? '0' : static_cast<char>(other[0] + 1);
        FUZZ_CHECK(MTKN_KeyChk(fuzzhome::kUser, other, "fuzz text") == MTKN_EMISMATCH);
        FUZZ_CHECK(MTKN_Del(fuzzhome::kUser) == MTKN_OK);
    }
    FUZZ_CHECK(twtest::ReadFile(path) == input);

    // What was accepted writes back to the same bytes and reads back equal.
    if (whole) {
        FUZZ_CHECK(WritePass(fuzzhome::kUser, &rec) == 0);
        FUZZ_CHECK(twtest::ReadFile(path) == std::string(reinterpret_cast<const char *>(want), sizeof want));
        PasswordRecord again;
        memset(&again, 0, sizeof again);
        FUZZ_CHECK(ReadFresh(&again) == 0);
        FUZZ_CHECK(memcmp(&again, &rec, sizeof rec) == 0);
    }
    return 0;
}
