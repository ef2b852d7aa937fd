// Session keys: the generated form, parsing, regeneration from the process
// context, scanning a cookie header for keys, and the lock-out of clients
// that guess keys.
#include <arpa/inet.h>
#include <regex>
#include <set>
#include <vector>

#include "foundation/host/clock.h"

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

class KeyGuessTest : public webtest::WebTest {
protected:
    static constexpr const char *kUser = "alice@example.test";
    static constexpr int64_t kNow = 1900000000;
    std::string Conf() const override {
        // Three wrong keys within 5 minutes lock a client out for 10.
        return WebTest::Conf() + "LOGIN_CHECK_TIME=5\nLOGIN_RETRY_TIMES=3\nLOGIN_LOCK_TIME=10\n";
    }
    void SetUp() override {
        WebTest::SetUp();
        StartRequest(kUser, kNow);
        const char *k = MUSER_SessCreate(kUser, 0);
        ASSERT_NE(k, nullptr);
        key = k;
        wrong = key;
        wrong[8] = wrong[8] == '0' ? '1' : '0';  // the last hex digit
    }
    int Check(const std::string &k, const char *remote) {
        setenv("REMOTE_ADDR", remote, 1);
        return MUSER_SessCheck(kUser, k.c_str(), 0);
    }
    std::string key, wrong;
};

TEST_F(KeyGuessTest, WrongKeysLockTheClientOutOfSessionChecks) {
    const char *me = "192.0.2.7", *other = "198.51.100.1";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Check(wrong, me), 3);
        EXPECT_EQ(Check(key, me), 0) << "locked after " << i + 1;
    }
    EXPECT_EQ(Check(wrong, me), 3);
    // Locked: even the right key gets the answer of a wrong one.
    EXPECT_EQ(Check(key, me), 3);
    EXPECT_TRUE(twtest::Exists(root.path("tmp/keyguess/c0000207.locked")));
    EXPECT_EQ(Check(key, other), 0);  // another client is free
    tw::PinNowForTest(kNow + 600);
    EXPECT_EQ(Check(key, me), 3);
    tw::PinNowForTest(kNow + 601);
    EXPECT_EQ(Check(key, me), 0);

    // Every wrong key and every refusal is logged, the key masked.
    std::string log = ErrorLog();
    std::string masked = std::string(key.size() - 2, '*') + key.substr(key.size() - 2);
    EXPECT_NE(log.find("wrong session key(alice@example.test/192.0.2.7:" + masked + ")"), std::string::npos) << log;
    EXPECT_NE(log.find("session checks locked(alice@example.test/192.0.2.7)"), std::string::npos) << log;
    EXPECT_NE(log.find("client locked out(alice@example.test/192.0.2.7:" + masked + ")"), std::string::npos) << log;
    EXPECT_EQ(log.find(key.substr(1, 8)), std::string::npos) << log;
    EXPECT_EQ(log.find(wrong.substr(1, 8)), std::string::npos) << log;
}

TEST_F(KeyGuessTest, CountsKeepToTheWindowAndTheClient) {
    struct Step {
        int64_t at;  // seconds after kNow
        const char *remote;
    };
    struct Case {
        const char *name;
        std::vector<Step> wrong_keys;
        const char *probe;  // who then presents the right key
        int want;
    } cases[] = {
        {"three in the window", {{0, "192.0.2.7"}, {100, "192.0.2.7"}, {299, "192.0.2.7"}}, "192.0.2.7", 3},
        {"window passed", {{0, "192.0.2.7"}, {100, "192.0.2.7"}, {301, "192.0.2.7"}}, "192.0.2.7", 0},
        {"spread over clients", {{0, "192.0.2.7"}, {1, "192.0.2.8"}, {2, "192.0.2.7"}}, "192.0.2.7", 0},
        {"one IPv6 /64", {{0, "2001:db8:1:2::1"}, {1, "2001:db8:1:2::2"}, {2, "2001:db8:1:2::3"}}, "2001:db8:1:2::4", 3},
        {"other IPv6 /64", {{0, "2001:db8:1:2::1"}, {1, "2001:db8:1:2::2"}, {2, "2001:db8:1:2::3"}}, "2001:db8:1:3::1", 0},
    };
    int64_t base = kNow;
    for (const Case &c : cases) {
        base += 100000;  // each case far from the last one's counts and locks
        for (const Step &s : c.wrong_keys) {
            tw::PinNowForTest(base + s.at);
            EXPECT_EQ(Check(wrong, s.remote), 3) << c.name;
        }
        // The right key, made from the probe's address so that only the
        // lock-out can refuse it.
        setenv("REMOTE_ADDR", c.probe, 1);
        std::string mine = MUSER_SessCreate(kUser, MUSER_SESS_MULTI);
        EXPECT_EQ(Check(mine, c.probe), c.want) << c.name;
    }
    // An IPv6 client's files are named by its key, never by its text.
    setenv("REMOTE_ADDR", "2001:db8:1:2::4", 1);
    char name[32];
    snprintf(name, sizeof name, "tmp/keyguess/%08x.locked", ntohl(TW_ClientAddr(nullptr)));
    EXPECT_TRUE(twtest::Exists(root.path(name))) << name;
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

TEST_F(SessionCookieTest, NonAsciiUserSurvivesTheCookie) {
    // The writer sends "renée" as "ren%C3%A9e"; the scan must give back the
    // key and the user as they were made.
    const char *made = MUSER_SessKeyGen("ren\xc3\xa9""e@example.test", "mail.example.test", "en");
    ASSERT_NE(made, nullptr);
    const std::string key = made;
    twtest::CgiResponse res = twtest::RunCgi(twtest::CgiRequest::Get(""), [&] {
        int rc = MUSER_SessCookieSet(key.c_str());
        fputs("\n", stdout);
        fflush(stdout);
        return rc == 0 ? 0 : 1;
    });
    ASSERT_EQ(res.status, 0) << res.output;
    std::string cookie = res.Header("Set-Cookie");
    std::string sent = cookie.substr(0, cookie.find(';'));
    ASSERT_NE(sent.find("ren%C3%A9e@"), std::string::npos) << sent;
    const char *pos = sent.c_str();
    char found[256], user[512];
    ASSERT_EQ(MUSER_SessKeyNext(&pos, found, sizeof found, user), 1);
    EXPECT_EQ(found, key);
    EXPECT_STREQ(user, "ren\xc3\xa9""e@example.test");

    // Only escapes the writer makes are undone: "%41" ("A"), "%00" and a
    // cut escape stay as sent; "%25" is "%".
    struct Case {
        const char *header;
        const char *user;
    } cases[] = {{"key=$0123ABCD.%41b%25c@corp.test:m:en", "%41b%c@corp.test"},
                 {"key=$0123ABCD.a%00b@corp.test:m:en", "a%00b@corp.test"},
                 {"key=$0123ABCD.bj%C3%b6rn%C:m:en", "bj\xc3\xb6rn%C@example.test"}};
    for (const Case &c : cases) {
        const char *p = c.header;
        ASSERT_EQ(MUSER_SessKeyNext(&p, found, sizeof found, user), 1) << c.header;
        EXPECT_STREQ(user, c.user) << c.header;
    }
}

}  // namespace
