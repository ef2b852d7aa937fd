// libFuzzer target: cookie headers and the cookies the library writes.
//
// Oracles:
// - as the browser's header, the input yields for any name either nothing
//   or a value that is a piece of the header, and the session-key walk
//   returns only keys that parse, each from its own "key=", ending inside
//   the header;
// - the input as a cookie value: the Set-Cookie line carries only cookie
//   characters and "%XX" escapes, decodes to the value, and sent back as a
//   header gives the same text again;
// - a session key made for the input as user (a user holds no ":"), sent
//   as the "key" cookie and read back from the header, is the same key and
//   names the same user.
//
// Input: the header text (for the round trips: the value or user).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cgi/cgi_request.h"
#include "tarnwick_cgi.h"
#include "tarnwick_foundation.h"
#include "tarnwick_web.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool CookieOctet(unsigned char c) {
    return c == 0x21 || (c >= 0x23 && c <= 0x2B) || (c >= 0x2D && c <= 0x3A) || (c >= 0x3C && c <= 0x5B) ||
           (c >= 0x5D && c <= 0x7E);
}

size_t Count(std::string_view text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The value of the one Set-Cookie line printed for name, without
// attributes.
std::string PrintedValue(const char *name) {
    const std::string out = fuzz::Printed();
    const std::string head = std::string("Set-Cookie: ") + name + "=";
    FUZZ_CHECK(out.compare(0, head.size(), head) == 0 && out.back() == '\n' && Count(out, "\n") == 1);
    const size_t end = out.find(';', head.size());
    return out.substr(head.size(), (end == std::string::npos ? out.size() - 1 : end) - head.size());
}

void HeaderReads(const std::string &header) {
    setenv("HTTP_COOKIE", header.c_str(), 1);
    const size_t eq = header.find('=');
    const std::string first = header.substr(0, eq);
    for (const std::string &name : {std::string("key"), std::string(MCGI_JOB_COOKIE), first}) {
        std::string value;
        if (tw::cgi::RequestCookie(name, value)) FUZZ_CHECK(header.find(value) != std::string::npos);
    }
    const char *pos = header.c_str();
    char key[256], user[512];
    size_t keys = 0;
    while (MUSER_SessKeyNext(&pos, key, sizeof key, user) == 1) {
        FUZZ_CHECK(++keys <= Count(header, "key="));
        FUZZ_CHECK(strlen(key) < sizeof key && MUSER_SessKeyParse(key, nullptr, nullptr, nullptr) == 1);
        FUZZ_CHECK(pos >= header.c_str() && pos <= header.c_str() + header.size());
    }
    FUZZ_CHECK(pos == header.c_str() + header.size());
}

void ValueRoundTrip(const std::string &value) {
    fuzz::ClearStdout();
    FUZZ_CHECK(MCGI_CookieSet("fz", value.c_str(), "/", nullptr, 0) == 0);
    const std::string sent = PrintedValue("fz");
    std::string decoded;
    for (size_t i = 0; i < sent.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(sent[i]);
        if (c == '%') {
            FUZZ_CHECK(i + 2 < sent.size() && Hex(sent[i + 1]) >= 0 && Hex(sent[i + 2]) >= 0);
            decoded += static_cast<char>(Hex(sent[i + 1]) * 16 + Hex(sent[i + 2]));
            i += 2;
        } else {
            FUZZ_CHECK(CookieOctet(c));
            decoded += static_cast<char>(c);
        }
    }
    FUZZ_CHECK(decoded == value);
    setenv("HTTP_COOKIE", ("a=b; fz=" + sent + "; c=d").c_str(), 1);
    std::string back;
    FUZZ_CHECK(tw::cgi::RequestCookie("fz", back) && back == sent);
}

void KeyRoundTrip(const std::string &user) {
    if (user.find(':') != std::string::npos) return;
    const char *made = MUSER_SessKeyGen(user.c_str(), "mail.example.com", "en");
    if (!made) return;  // too long for a key
    const std::string key = made;
    fuzz::ClearStdout();
    FUZZ_CHECK(MUSER_SessCookieSet(key.c_str()) == 0);
    const std::string header = "other=1; key=" + PrintedValue("key");
    const char *pos = header.c_str();
    char got[256], who[512];
    FUZZ_CHECK(MUSER_SessKeyNext(&pos, got, sizeof got, who) == 1);
    FUZZ_CHECK(key == got);
    std::string expected = user;
    if (user.find('@') == std::string::npos) expected += std::string("@") + GINI->MYDOMAIN;
    FUZZ_CHECK(expected.compare(0, 511, who) == 0);
}

void Setup() {
    fuzz::Root().WriteConf("MYHOSTNAME=mail.example.com\nMYDOMAIN=example.com\n");
    FUZZ_CHECK(StartIni() == 1);
    fuzz::CaptureStdout();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, text.find('\0'));  // an environment value ends at its NUL
    HeaderReads(text);
    ValueRoundTrip(text);
    KeyRoundTrip(text);
    return 0;
}
