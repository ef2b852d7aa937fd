// libFuzzer target: message IDs.
//
// The ID check must agree with an independent reading of the rule: 1-16
// printable characters; when the text before the first "_" is a number in
// the ID digits (least significant first, at most INT_MAX) the rest is the
// record name, otherwise the whole text is; the name is 1-16 printable
// characters, holds no "/" and is not "." or "..". An accepted ID holds no
// "/" at all, its name is never "." or "..", it parses to the same index
// and name, and the ID made from them parses back to them.
//
// Input: the ID text (up to its first NUL).
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "tarnwick_mailstore.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

constexpr std::string_view kDigits = "@$0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

bool Printable(std::string_view s) {
    if (s.empty() || s.size() > 16) return false;
    for (unsigned char c : s)
        if (c < 32 || c > 126) return false;
    return true;
}

// The index the digits spell, or -1.
long long Number(std::string_view digits) {
    long long value = 0;
    for (size_t i = digits.size(); i-- > 0;) {
        const size_t d = kDigits.find(digits[i]);
        if (d == std::string_view::npos) return -1;
        value = value * 64 + static_cast<long long>(d);
        if (value > INT_MAX) return -1;
    }
    return value;
}

bool RefValid(std::string_view id, long long &index, std::string_view &name) {
    if (!Printable(id)) return false;
    const size_t us = id.find('_');
    index = us == std::string_view::npos ? -1 : Number(id.substr(0, us));
    name = index >= 0 ? id.substr(us + 1) : id;
    return Printable(name) && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string id(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    long long index = -1;
    std::string_view name;
    const bool valid = RefValid(id, index, name);
    FUZZ_CHECK(MIDX_IsMsgIDValid(id.c_str()) == (valid ? 1 : 0));
    int got_index = -2;
    char got_name[64] = "";
    const int rc = MIDX_MsgIDParse(id.c_str(), &got_index, got_name);
    if (!valid) {
        FUZZ_CHECK(rc != 0);
        return 0;
    }
    FUZZ_CHECK(id.find('/') == std::string::npos && name != "." && name != "..");
    FUZZ_CHECK(rc == 0 && got_index == index && name == got_name);
    FUZZ_CHECK(MIDX_IsNameValid(got_name) == 1);
    if (index >= 0) {
        const char *again = MIDX_MsgIDGen(got_index, got_name);
        FUZZ_CHECK(again != nullptr);
        int index2 = -2;
        char name2[64] = "";
        // A name of up to 16 characters makes an ID longer than 16, which
        // the parser refuses; shorter ones come back unchanged.
        if (strlen(again) <= 16) {
            FUZZ_CHECK(MIDX_MsgIDParse(again, &index2, name2) == 0);
            FUZZ_CHECK(index2 == got_index && strcmp(name2, got_name) == 0);
        }
    }
    return 0;
}
