// libFuzzer target: arbitrary bytes as a user's one-time token file
// ".token".
//
// The load gives the stored text (as a C string, up to a zero byte) when
// it fits the caller's buffer, refuses a file that fills it and reports an
// empty file as no token; the check accepts the token derived for its text
// only when the file holds exactly that token, and a presented token that
// differs from the derived one never; reading and checking change nothing.
#include <cstdint>
#include <cstring>
#include <string>

#include "tarnwick_web.h"
#include "tools/fuzz/fuzz_home.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzzhome::HomeFile(".token");
    const std::string input(reinterpret_cast<const char *>(data), size);
    FUZZ_CHECK(fuzzhome::WriteText(path, input));

    char buf[64];
    const int loaded = MTKN_Load(fuzzhome::kUser, buf, sizeof buf);
    if (size == 0) {
        FUZZ_CHECK(loaded == MTKN_ENOTOKEN);
    } else if (size >= sizeof buf) {
        FUZZ_CHECK(loaded == MTKN_EARG && buf[0] == '\0');
    } else {
        FUZZ_CHECK(loaded == MTKN_OK && std::string(buf) == input.c_str());
    }

    char token[MTKN_TOKEN_LEN + 1];
    FUZZ_CHECK(MTKN_Gen(fuzzhome::kUser, "fuzz text", token, sizeof token) == MTKN_OK);
    // The check reads up to 511 bytes of the file as its stored text.
    const std::string stored = input.size() < 512 ? std::string(input.c_str()) : std::string();
    const int check = MTKN_KeyChk(fuzzhome::kUser, token, "fuzz text");
    if (size == 0) {
        FUZZ_CHECK(check == MTKN_ENOTOKEN);
    } else {
        FUZZ_CHECK(check == (stored == token ? MTKN_OK : MTKN_EMISMATCH));
    }
    char other[sizeof token];
    memcpy(other, token, sizeof other);
    other[MTKN_TOKEN_LEN - 1] = other[MTKN_TOKEN_LEN - 1] == '9' ? '0' : static_cast<char>(other[MTKN_TOKEN_LEN - 1] + 1);
    const int wrong = MTKN_KeyChk(fuzzhome::kUser, other, "fuzz text");
    FUZZ_CHECK(wrong == (size == 0 ? MTKN_ENOTOKEN : MTKN_EMISMATCH));
    FUZZ_CHECK(twtest::ReadFile(path) == input);
    return 0;
}
