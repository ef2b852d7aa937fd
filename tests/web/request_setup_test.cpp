// Request and user set-up: protocol and host of the request, the display
// language a request may choose (a listed bare code, never the option bits
// that switch the crumb check off or the login captcha on), and the context
// of a known user.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/web/page_fixture.h"

namespace {

class RequestSetup : public webtest::PageTest {};

TEST_F(RequestSetup, ProtocolAndHostComeFromTheEnvironment) {
    struct Case {
        const char *https;
        const char *host;
        const char *proto;
        const char *req_host;
        const char *noport;
    } cases[] = {
        {"ON", "webmail.example.test:8443", "https", "webmail.example.test:8443", "webmail.example.test"},
        {"on", nullptr, "https", "mail.example.test", "mail.example.test"},
        {"yes", "[2001:db8::1]:443", "http", "[2001:db8::1]:443", "[2001:db8::1]"},
        {nullptr, "plain.example.test", "http", "plain.example.test", "plain.example.test"},
    };
    for (const Case &c : cases) {
        c.https ? setenv("HTTPS", c.https, 1) : unsetenv("HTTPS");
        c.host ? setenv("HTTP_HOST", c.host, 1) : unsetenv("HTTP_HOST");
        setenv("HTTP_USER_AGENT", std::string(300, 'A').c_str(), 1);
        Request("");
        EXPECT_EQ(session_init_cgi(0), 1);
        EXPECT_STREQ(session.proto, c.proto);
        EXPECT_STREQ(session.req_host, c.req_host);
        EXPECT_STREQ(session.req_host_noport, c.noport);
        EXPECT_EQ(std::string(session.user_agent), std::string(127, 'A'));
    }
}

TEST_F(RequestSetup, RequestLanguageChoosesTheDisplayOnly) {
    struct Case {
        const char *lang;
        const char *language;  // Preference.language and the form directory
        int options;
    } cases[] = {
        {"de", "de", 0},
        {"en", "en", 2},          // the table's default bits
        {"en_4", "en", 4},        // bits of the request's suffix
        {"en_136", "en", 8},      // 0x88: the crumb bit is dropped
        {"en_8320", "en", 0},     // 0x2080 only: both dropped
        {"xx", "xx", 0},          // listed with 0x2080 by default: dropped
        {"xx_128", "xx", 0},
        {"zz", "en", 2},          // bare but not listed: the configured language
        {"../../etc", "en", 2},   // not a bare code
        {"", "", -1},             // no language: the configured form directory
    };
    for (const Case &c : cases) {
        Request(std::string("lang=") + c.lang);
        session_init_cgi(0);
        EXPECT_STREQ(Preference.language, c.language) << c.lang;
        if (c.options >= 0) {
            EXPECT_EQ(Preference.lang_options, c.options) << c.lang;
        }
        std::string dir = root.path("httpd/form/") + (*c.language ? c.language : "en");
        EXPECT_EQ(session.form_dir, dir) << c.lang;
    }
}

TEST_F(RequestSetup, KnownUserContext) {
    AddUser("bob@example.test", 4);
    twtest::WriteFile(HomeOf("bob@example.test") + "/.preference", "Language: de\n");
    session_init_user("bob");
    EXPECT_STREQ(session.user_addr, "bob@example.test");
    EXPECT_STREQ(session.user_id, "bob");
    EXPECT_STREQ(session.login_addr, "bob@example.test");
    EXPECT_EQ(session.ulevel, 4);
    EXPECT_STREQ(Preference.language, "de");
    EXPECT_EQ(session.form_dir, root.path("httpd/form/de"));

    // Several "@": the last one splits.
    session_init_user("a@b@example.test");
    EXPECT_STREQ(session.user_addr, "a@b@example.test");
    EXPECT_STREQ(session.user_id, "a@b");
}

}  // namespace
