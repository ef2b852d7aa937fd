// Session keys: the generated form, parsing, regeneration from the process
// context, and scanning a cookie header for keys.
#include <regex>
#include <set>

#include "web_fixture.h"

namespace {

class SessionKeyTest : public webtest::WebTest {};

TEST_F(SessionKeyTest, GeneratedKeysHaveTheirFormAndDiffer) {
    std::set<std::string> heads;
    for (int i = 0; i < 64; ++i) {
        const char *k = MUSER_SessKeyGen("alice@example.test", "mail.example.test", "en");
        ASSERT_NE(k, nullptr);
        ASSERT_TRUE(std::regex_match(k, std::regex(R"(\$[0-9A-F]{8}\.alice@example\.test:mail\.example\.test:en)"))) << k;
        heads.insert(std::string(k, 10));
    }
    EXPECT_GT(heads.size(), 60u);
    EXPECT_EQ(MUSER_SessKeyGen(std::string(250, 'u').c_str(), "h", "en"), nullptr);
}

TEST_F(SessionKeyTest, Parse) {
    struct Case {
        const char *key;
        int ok;
        const char *user, *host, *lang;
    } cases[] = {
        {"$0123ABCD.alice@example.test:mail:en", 1, "alice@example.test", "mail", "en"},
        {"$0123ABCD.bob::", 1, "bob", "", ""},
        {"$X.a:b:c:d", 1, "a", "b", "c:d"},
        {"0123ABCD.alice:mail:en", 0, "", "", ""},
        {"$0123ABCD.alice:mail", 0, "", "", ""},
        {"$0123ABCDalice:mail:en", 0, "", "", ""},
        {"", 0, "", "", ""},
    };
    for (const Case &c : cases) {
        char user[512] = "", host[128] = "", lang[16] = "";
        EXPECT_EQ(MUSER_SessKeyParse(c.key, user, host, lang), c.ok) << c.key;
        EXPECT_STREQ(user, c.user) << c.key;
        EXPECT_STREQ(host, c.host) << c.key;
        EXPECT_STREQ(lang, c.lang) << c.key;
    }
    EXPECT_EQ(MUSER_SessKeyParse("$1.a:b:c", nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(MUSER_SessKeyParse(nullptr, nullptr, nullptr, nullptr), 0);
    // Long parts are cut to the callers' buffers.
    std::string long_lang = "$1.a:b:" + std::string(40, 'l');
    char lang[16];
    EXPECT_EQ(MUSER_SessKeyParse(long_lang.c_str(), nullptr, nullptr, lang), 1);
    EXPECT_EQ(std::string(lang), std::string(15, 'l'));
}

TEST_F(SessionKeyTest, RegenerationKeepsTheHead) {
    strcpy(session.user_addr, "alice@example.test");
    strcpy(Preference.language, "de");
    struct Case {
        const char *key;
        const char *want;
    } cases[] = {{"$0123ABCD.old@x:h:en", "$0123ABCD.alice@example.test:mail.example.test:de"},
                 {"$0123ABCDEF.x", nullptr},  // head longer than ten characters
                 {"$0123ABCD", nullptr},
                 {"", nullptr}};
    for (const Case &c : cases) {
        const char *got = MUSER_SessKeyReGen(c.key);
        if (c.want)
            EXPECT_STREQ(got, c.want) << c.key;
        else
            EXPECT_EQ(got, nullptr) << c.key;
    }
}

TEST_F(SessionKeyTest, CookieHeaderScan) {
    // "ximkey" ends in "key" and is offered first; it does not parse.
    const char *header = "ximkey=AbCdEf12; key=$0123ABCD.alice:mail:en; other=1; key=$99999999.bob@corp.test:m:de";
    const char *pos = header;
    char key[256], user[512];
    ASSERT_EQ(MUSER_SessKeyNext(&pos, key, sizeof key, user), 1);
    EXPECT_STREQ(key, "$0123ABCD.alice:mail:en");
    EXPECT_STREQ(user, "alice@example.test");  // completed with MYDOMAIN
    ASSERT_EQ(MUSER_SessKeyNext(&pos, key, sizeof key, user), 1);
    EXPECT_STREQ(key, "$99999999.bob@corp.test:m:de");
    EXPECT_STREQ(user, "bob@corp.test");
    EXPECT_EQ(MUSER_SessKeyNext(&pos, key, sizeof key, user), 0);
    EXPECT_EQ(MUSER_SessKeyNext(&pos, key, sizeof key, user), 0);

    const char *none = "a=1; b=2";
    EXPECT_EQ(MUSER_SessKeyNext(&none, key, sizeof key, user), 0);
    std::string huge = "key=$1." + std::string(400, 'u') + ":h:l";
    const char *p = huge.c_str();
    EXPECT_EQ(MUSER_SessKeyNext(&p, key, sizeof key, user), 0);
}

}  // namespace

#include "cgi_harness.h"

namespace {

class SessionCookieTest : public webtest::WebTest {};

TEST_F(SessionCookieTest, KeyCookieHeaderAndScanAgree) {
    const std::string key = "$0123ABCD.alice@example.test:mail.example.test:en";
    twtest::CgiRequest req = twtest::CgiRequest::Get("");
    req.env.push_back({"HTTPS", "on"});
    twtest::CgiResponse res = twtest::RunCgi(req, [&] {
        strcpy(session.cookie_domain, ".example.test");
        int rc = MUSER_SessCookieSet(key.c_str()) == 0 && MUSER_SessCookieSet("") == -1 ? 0 : 1;
        fputs("\n", stdout);  // end of the header
        fflush(stdout);
        return rc;
    });
    ASSERT_EQ(res.status, 0) << res.output;
    std::string cookie = res.Header("Set-Cookie");
    EXPECT_EQ(cookie, "key=" + key + "; path=/; domain=.example.test; HttpOnly; SameSite=Lax; Secure");

    // What the browser sends back is found again by the scan.
    std::string sent = "lang=en; " + cookie.substr(0, cookie.find(';'));
    const char *pos = sent.c_str();
    char found[256], user[512];
    ASSERT_EQ(MUSER_SessKeyNext(&pos, found, sizeof found, user), 1);
    EXPECT_EQ(found, key);
    EXPECT_STREQ(user, "alice@example.test");
}

}  // namespace
