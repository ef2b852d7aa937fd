// Set-Cookie lines: well formed whatever the value, refused for unsafe
// names and attributes, and the session cookie's protective attributes.
#include <cstdlib>
#include <string>

#include "cgi_harness.h"
#include "tw_test.h"

namespace {

using twtest::CgiRequest;
using twtest::RunCgi;

// Runs each cookie call through the CGI harness under the test root, so the error log can be read
// afterwards.
class CookieTest : public twtest::RootTest {};

TEST_F(CookieTest, HeaderLineIsWellFormedWhateverTheValue) {
    struct Case {
        const char *name, *value, *path, *domain;
        long expires;
        const char *https;
        const char *expected;  // the whole line, or null when refused
    };
    // A value is percent-escaped, so ';', CR and LF stay inside the one line. An empty name or one
    // with ';', a path with CR LF, or a domain with ';' refuses the whole cookie: nothing is
    // printed and the call fails.
    const Case cases[] = {
        {"key", "$0a1b2c3d.ann@example.com:mail.example.com:en", "/", "example.com", 0, nullptr,
         "Set-Cookie: key=$0a1b2c3d.ann@example.com:mail.example.com:en; path=/; domain=example.com; HttpOnly; "
         "SameSite=Lax"},
        {"key", "v", "/", "", 0, "on", "Set-Cookie: key=v; path=/; HttpOnly; SameSite=Lax; Secure"},
        {"key", "v", "/", nullptr, 0, "ON", "Set-Cookie: key=v; path=/; HttpOnly; SameSite=Lax; Secure"},
        {"key", "v", "/", nullptr, 0, "off", "Set-Cookie: key=v; path=/; HttpOnly; SameSite=Lax"},
        {"zelpref", "a;b\r\nSet-Cookie: x=y", nullptr, nullptr, 0, "on",
         "Set-Cookie: zelpref=a%3Bb%0D%0ASet-Cookie:%20x=y"},
        {"pref", "50%,\"q\"\\", "/mail", nullptr, 0, nullptr, "Set-Cookie: pref=50%25%2C%22q%22%5C; path=/mail"},
        {"old", "", "/", nullptr, -1, nullptr, "Set-Cookie: old=; path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT"},
        {"keep", "1", nullptr, nullptr, 86400, nullptr, "Set-Cookie: keep=1; expires=Fri, 02 Jan 1970 00:00:00 GMT"},
        {"bad;name", "v", "/", nullptr, 0, nullptr, nullptr},
        {"", "v", "/", nullptr, 0, nullptr, nullptr},
        {"ok", "v", "/\r\nX-Injected: 1", nullptr, 0, nullptr, nullptr},
        {"ok", "v", "/", "example.com; secure=0", 0, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        CgiRequest req;
        // Only the cookie named key gets HttpOnly and SameSite=Lax, plus Secure when HTTPS is "on"
        // in any case. zelpref gets none of these even under HTTPS on.
        if (c.https) req.env = {{"HTTPS", c.https}};
        // An expires of 0 omits the attribute, -1 gives the 1970 epoch date and 86400 gives one
        // day later.
        auto res = RunCgi(req, [&] { return MCGI_CookieSet(c.name, c.value, c.path, c.domain, c.expires) == 0 ? 0 : 1; });
        if (c.expected) {
            EXPECT_EQ(res.status, 0) << c.expected;
            EXPECT_EQ(res.output, std::string(c.expected) + "\n");
        } else {
            EXPECT_EQ(res.status, 1) << c.name;
            EXPECT_EQ(res.output, "") << c.name;
        }
    }
    // At least one refusal is logged with this text.
    EXPECT_NE(twtest::ReadFile(root.path("log/error.log")).find("MCGI_CookieSet: refused cookie"), std::string::npos);
}

TEST(CookieEscape, UriEscapeKeepsOnlyUnreservedBytes) {
    const std::pair<const char *, const char *> cases[] = {
        {"abc-_.~XYZ09", "abc-_.~XYZ09"},
        {"a b&c=d/e?f#g%", "a%20b%26c%3Dd%2Fe%3Ff%23g%25"},
        {"\xe4\xb8\xad\r\n", "%E4%B8%AD%0D%0A"},
        {"", ""},
    };
    // Only letters, digits and -_.~ pass. Every other byte, each byte of a multi-byte character
    // included, becomes %XX with capital hex, and an empty input gives an allocated empty string.
    for (const auto &[in, out] : cases) {
        char *escaped = MCGI_URIEscapeStr(in);
        ASSERT_NE(escaped, nullptr);
        EXPECT_STREQ(escaped, out);
        free(escaped);
    }
    EXPECT_EQ(MCGI_URIEscapeStr(nullptr), nullptr);
}

}  // namespace
