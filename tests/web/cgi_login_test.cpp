// CGI entry and login through the CGI harness: the outcome of a login
// (page, status, login log line, cookie), the captcha before the password,
// a pending second factor, the redirect after login and the return URLs it
// refuses, a login whose session cannot be made, the entry with valid,
// expired and ended sessions, the cookie of the key that validated, and
// the crumb check.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sys/stat.h>

#include "foundation/host/clock.h"
#include "tarnwick_domains.h"
#include "tests/web/page_fixture.h"

namespace {

class CgiLogin : public webtest::PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        AddUser("bob@example.test");
        ASSERT_EQ(UpdatePass("bob@example.test", "right-pw", 500, 3), 0);
        for (const char *lang : {"en", "de", "xx"})
            WriteForm(lang, "login.dat", std::string(kLoginTemplate) + "sess=$pam_session|attack=$pam_attack|");
    }

    // A login request; the program ends the header and prints
    // "in:<user>:<result>" when MCGI_Login returns.
    twtest::CgiResponse Login(const std::string &query, std::vector<std::pair<std::string, std::string>> env = {}) {
        twtest::CgiRequest req = twtest::CgiRequest::Get(query);
        req.env = std::move(env);
        req.env.push_back({"REMOTE_ADDR", "192.0.2.7"});
        return twtest::RunCgi(req, [] {
            int r = MCGI_Login(0, "webmail");
            printf("\nin:%s:%d", session.user_addr, r);
            return 0;
        });
    }

    // A page request; the program prints "in:<user>:<crumb>" when
    // MCGI_Entry returns.
    twtest::CgiResponse Entry(const std::string &query, const std::string &cookie,
                              const std::function<void()> &after = {}) {
        twtest::CgiRequest req = twtest::CgiRequest::Get(query);
        if (!cookie.empty()) req.cookies = {{"key", cookie}};
        req.env = {{"REMOTE_ADDR", "192.0.2.7"}};
        return twtest::RunCgi(req, [&] {
            int r = MCGI_Entry(0, "inbox");
            printf("in:%s:%d:%d|", session.user_addr, session.crumb, r);
            if (after) after();
            return 0;
        });
    }
};

TEST_F(CgiLogin, RefusedLogins) {
    struct Case {
        const char *query;
        int status;
        const char *tag;
        const char *section;  // the variable that names the refusing module
        const char *err;
    } cases[] = {
        {"USERID=bob&PASSWD=wrong", 1, "[PASSERR] bob@example.test 192.0.2.7\n", "passwd", "1"},
        {"USERID=nobody&PASSWD=x", 2, "[NOUSER] nobody@example.test 192.0.2.7\n", "passwd", "2"},
        {"USERID=bob&PASSWD=wrong", 1, "[PASSERR] bob@example.test 192.0.2.7\n", "passwd", "1"},
        {"USERID=bob&PASSWD=wrong", 1, "[PASSERR] bob@example.test 192.0.2.7\n", "passwd", "1"},
        // Three failures: the right password no longer gets in.
        {"USERID=bob&PASSWD=right-pw", 2, "[LOCKED] bob@example.test 192.0.2.7\n", "attack", "2"},
    };
    for (const Case &c : cases) {
        std::string before = LoginLog();
        twtest::CgiResponse r = Login(c.query);
        EXPECT_EQ(r.status, c.status) << c.query;
        auto v = Vars(r.body);
        EXPECT_EQ(v[c.section], "1") << c.query;
        EXPECT_EQ(v["err"], c.err) << c.query;
        EXPECT_EQ(v["cont"], "2") << c.query;
        EXPECT_EQ(r.body.find("in:"), std::string::npos);
        EXPECT_EQ(LoginLog().substr(before.size()), c.tag) << c.query;
        EXPECT_EQ(r.Header("Set-Cookie").find("key="), std::string::npos);
    }
}

TEST_F(CgiLogin, GoodLoginSetsTheCookieAndLogs) {
    twtest::CgiResponse r = Login("USERID=bob&PASSWD=right-pw", {{"HTTP_X_FORWARDED_FOR", "198.51.100.4"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.body.find("in:bob@example.test:1"), std::string::npos) << r.output;
    std::string cookie = r.Header("Set-Cookie");
    ASSERT_EQ(cookie.rfind("key=", 0), 0u) << r.output;
    std::string key = cookie.substr(4, cookie.find(';') - 4);
    EXPECT_EQ(MUSER_SessCheck("bob@example.test", key.c_str(), 0), MUSER_SESS_OK);
    EXPECT_EQ(LoginLog(), "[LOGIN] bob@example.test 198.51.100.4 192.0.2.7\n");

    // A forwarded header that is not a list of addresses is not logged.
    Login("USERID=bob&PASSWD=right-pw", {{"HTTP_X_FORWARDED_FOR", "1.2.3.4 [LOGIN] eve"}});
    EXPECT_EQ(Count(LoginLog(), "eve"), 0);
}

TEST_F(CgiLogin, CaptchaIsCheckedBeforeThePassword) {
    CaptchaEnabled("1");
    twtest::WriteFile(HomeOf("bob@example.test") + "/.preference", "Language: xx\n");
    // Missing answer, whatever the language the request names.
    for (const char *q : {"USERID=bob&PASSWD=wrong", "USERID=bob&PASSWD=wrong&lang=en"}) {
        twtest::CgiResponse r = Login(q);
        EXPECT_EQ(r.status, 255) << q;
        auto v = Vars(r.body);
        EXPECT_EQ(v["err"], "17") << q;  // needed, and no plug-in to ask one
        EXPECT_EQ(v["system"], "1") << q;
    }
    twtest::WriteFile(root.path("etc/captcha.conf"), "LOGIN_QuestionType=arith\n");
    InstallCaptcha("arith");
    twtest::CgiResponse r = Login("USERID=bob&PASSWD=wrong");
    EXPECT_EQ(r.status, 255);
    auto v = Vars(r.body);
    EXPECT_EQ(v["err"], "15");
    EXPECT_EQ(v["capt"], "1");
    ASSERT_EQ(v["captcode"].size(), 20u);
    // No password was checked: no log line, no history.
    EXPECT_EQ(LoginLog(), "");
    EXPECT_FALSE(twtest::Exists(root.path("log/captcha.log")));

    // The right answer lets the password be checked.
    std::string code = v["captcode"];
    r = Login("USERID=bob&PASSWD=right-pw&CaptCode=" + code + "&CaptAns=" + CaptchaAnswer(code));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.body.find("in:bob@example.test:1"), std::string::npos) << r.output;
}

TEST_F(CgiLogin, SecondFactorPending) {
    twtest::CgiResponse r = Login("USERID=bob&PASSWD=right-pw", {{"PAM_OTP_TOKEN", "otp-42"}});
    EXPECT_EQ(r.status, 0);
    auto v = Vars(r.body);
    EXPECT_EQ(v["otp"], "1");
    EXPECT_EQ(v["otptoken"], "otp-42");
    EXPECT_EQ(v["capt"], "2");
    EXPECT_EQ(r.body.find("in:"), std::string::npos);
    EXPECT_EQ(LoginLog().find("[LOGIN]"), std::string::npos);
}

TEST_F(CgiLogin, RedirectAfterLogin) {
    twtest::CgiResponse r =
        Login("USERID=bob&PASSWD=right-pw&lang=en_8&pre_cmd=%2Fcgi-bin%2Fread%3Ff%3D1&job_id=a%26b%3Dc");
    EXPECT_EQ(r.status, 1);
    std::string loc = r.Header("Location");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(loc, m, std::regex(R"(/cgi-bin/read\?f=1&m=(-?\d+)&job_id=a%26b%3Dc&ximkey=(.{8}))")))
        << loc;
    EXPECT_EQ(GetXimkey(m[2].str().c_str()) != nullptr, true);

    struct Case {
        const char *pre_cmd;  // URL-encoded
        bool redirect;
    } cases[] = {
        {"https%3A%2F%2Flogin.example.test%2Fstart", true},
        {"http%3A%2F%2Fmail.example.test%3A8080%2Fstart", true},
        {"%2F%2Fevil.test%2Fx", false},
        {"%2F%5Cevil.test%2Fx", false},
        {"https%3A%2F%2Fevil.test%2F", false},
        {"http%3A%2F%2Fmail.example.test%40evil.test%2F", false},
        {"javascript%3Aalert(1)", false},
        {"%2Fok%0D%0ASet-Cookie%3A%20x%3D1", false},
        {"start.html", false},
    };
    for (const Case &c : cases) {
        r = Login(std::string("USERID=bob&PASSWD=right-pw&pre_cmd=") + c.pre_cmd);
        EXPECT_EQ(r.status, c.redirect ? 1 : 0) << c.pre_cmd;
        EXPECT_EQ(!r.Header("Location").empty(), c.redirect) << c.pre_cmd << r.headers;
        EXPECT_EQ(r.headers.find("x=1"), std::string::npos);
        if (!c.redirect) {
            EXPECT_NE(r.body.find("in:bob@example.test:1"), std::string::npos) << c.pre_cmd;
        }
    }
}

TEST_F(CgiLogin, SessionThatCannotBeMadeEndsWithoutACookie) {
    ASSERT_EQ(mkdir((HomeOf("bob@example.test") + "/.sessions").c_str(), 0700), 0);
    twtest::CgiResponse r = Login("USERID=bob&PASSWD=right-pw");
    EXPECT_EQ(r.status, 255);
    auto v = Vars(r.body);
    EXPECT_EQ(v["system"], "1");
    EXPECT_EQ(v["err"], "8");
    EXPECT_EQ(r.Header("Set-Cookie"), "");
    EXPECT_EQ(LoginLog(), "[SYSERR] bob@example.test 192.0.2.7\n");
}

TEST_F(CgiLogin, EntryWithValidExpiredAndEndedSessions) {
    tw::PinNowForTest(1700000000);
    std::string first = MUSER_SessCreate("bob@example.test", 0);
    WebSessionRecord rec;
    ASSERT_EQ(MUSER_SessGet("bob@example.test", first.c_str(), &rec), MUSER_SESS_OK);

    twtest::CgiResponse r = Entry("", first);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.body.find("in:bob@example.test:" + std::to_string(rec.crumb) + ":1|"), std::string::npos)
        << r.output;

    // Over the keep time (3600 s): the login page of the session module,
    // with the request saved for after the login.
    tw::PinNowForTest(1700000000 + 3700);
    r = Entry("folder=inbox", first);
    EXPECT_EQ(r.status, 1);
    auto v = Vars(r.body);
    EXPECT_EQ(v["sess"], "1");
    EXPECT_EQ(v["err"], "1");
    EXPECT_EQ(v["cont"], "1");
    EXPECT_EQ(v["job"].size(), static_cast<size_t>(MCGI_JOB_ID_LEN));

    // A later login without multi-login ends the first session.
    tw::PinNowForTest(1700000000 + 3800);
    std::string second = MUSER_SessCreate("bob@example.test", 0);
    r = Entry("", first);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(Vars(r.body)["sess"], "1");
    r = Entry("", second);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.body.find("in:bob@example.test:"), std::string::npos);

    // No cookie at all.
    r = Entry("", "");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.body.find("in:"), std::string::npos);
}

TEST_F(CgiLogin, CookieCarriesTheKeyThatValidated) {
    std::string stale = MUSER_SessCreate("bob@example.test", 0);
    std::string good = MUSER_SessCreate("bob@example.test", 0);
    twtest::CgiRequest req = twtest::CgiRequest::Get("");
    req.env = {{"REMOTE_ADDR", "192.0.2.7"}, {"HTTP_COOKIE", "key=" + stale}};
    std::string header = "junk=1; key=" + good;
    twtest::CgiResponse r = twtest::RunCgi(req, [&] {
        // The program hands the library a cookie header of its own.
        MCGI_VarStrAppend("HTTP_COOKIE", header.c_str());
        int in = MCGI_Entry(0, "inbox");
        printf("\n");
        return in == 1 ? 0 : 3;
    });
    EXPECT_EQ(r.status, 0) << r.output;
    std::string cookie = r.Header("Set-Cookie");
    EXPECT_EQ(cookie.substr(0, cookie.find(';')), "key=" + good) << r.output;
}

TEST_F(CgiLogin, CrumbCheck) {
    AddUser("ann@example.test");
    twtest::WriteFile(HomeOf("ann@example.test") + "/.preference", "Language: xx\n");  // 0x80 stored
    std::string bob = MUSER_SessCreate("bob@example.test", 1);
    std::string ann = MUSER_SessCreate("ann@example.test", 1);
    WebSessionRecord rec;
    ASSERT_EQ(MUSER_SessGet("bob@example.test", bob.c_str(), &rec), MUSER_SESS_OK);
    std::string crumb = std::to_string(rec.crumb);

    struct Case {
        std::string key;
        std::string query;
        int result;
    } cases[] = {
        {bob, "crumb=" + crumb, 1},
        {bob, "crumb=" + crumb + "&new_crumb=0", 1},
        {bob, "crumb=1&new_crumb=" + crumb, 1},
        {bob, "crumb=" + crumb + "&new_crumb=1", 0},  // new_crumb alone counts
        {bob, "crumb=1", 0},
        {bob, "", 0},
        {bob, "crumb=1&lang=xx", 0},      // a request cannot turn the check off
        {bob, "crumb=1&lang=en_128", 0},
        {ann, "crumb=1", 1},              // ann's stored preferences do
    };
    for (const Case &c : cases) {
        twtest::CgiResponse r = Entry(c.query, c.key, [] { printf("crumb:%d|", MCGI_CrumbCheck(0)); });
        EXPECT_NE(r.body.find("crumb:" + std::to_string(c.result) + "|"), std::string::npos) << c.query << r.body;
        if (c.result == 0) {
            auto v = Vars(r.body.substr(r.body.find('|') + 1));
            EXPECT_EQ(v["err"], "14") << c.query;
            // The forged request is not saved for replay.
            EXPECT_EQ(v["job"], "") << c.query;
            EXPECT_EQ(r.Header("Set-Cookie").find(MCGI_JOB_COOKIE), std::string::npos) << c.query;
        }
    }
    // A login that names a language with the crumb bit stores bob's own
    // bits with the session: its pages are still checked.
    twtest::CgiResponse login = Login("USERID=bob&PASSWD=right-pw&lang=xx_128");
    std::string cookie = login.Header("Set-Cookie");
    ASSERT_EQ(cookie.rfind("key=", 0), 0u) << login.output;
    std::string key = cookie.substr(4, cookie.find(';') - 4);
    twtest::CgiResponse page = Entry("crumb=1", key, [] { printf("crumb:%d|", MCGI_CrumbCheck(1)); });
    EXPECT_NE(page.body.find("crumb:0|"), std::string::npos) << page.output;

    // Without a session the context's crumb is 0, and 0 never matches.
    twtest::CgiResponse r = twtest::RunCgi(twtest::CgiRequest::Get("crumb=0"), [] {
        session_init_cgi(0);
        return MCGI_CrumbCheck(1);
    });
    EXPECT_EQ(r.status, 0);
}

}  // namespace

namespace {

class LoginParam : public webtest::PageTest {};

TEST_F(LoginParam, UserAndDomainOfALoginID) {
    DomainRecord d{};
    strcpy(d.domain, "other.test");
    strcpy(d.host, "www.other.test");
    ASSERT_EQ(DomainRecAdd(&d), 0);
    HostRecord h{};
    strcpy(h.host, "webmail.other.test");
    strcpy(h.domain, "other.test");
    ASSERT_EQ(HostRecAdd(&h), 0);
    ASSERT_EQ(MakeDomainDir("other.test", nullptr), 0);
    ASSERT_EQ(isMultiDomain(), 1);

    struct Case {
        const char *id;
        const char *host;
        const char *user_addr, *my_domain, *cookie_domain;
    } cases[] = {
        {"carol@other.test", "mail.example.test", "carol@other.test", "other.test", "www.other.test"},
        {"carol", "webmail.other.test", "carol@other.test", "other.test", "www.other.test"},
        {"carol", "unknown.test", "carol@example.test", "example.test", ".example.test"},
        {"carol@nowhere.test", "webmail.other.test", "carol@nowhere.test", "nowhere.test", ".example.test"},
    };
    for (const Case &c : cases) {
        session_init();
        EXPECT_EQ(MCGI_GetLoginParam(c.id, c.host), 0);
        EXPECT_STREQ(session.user_addr, c.user_addr) << c.id << " " << c.host;
        EXPECT_STREQ(session.login_addr, c.user_addr) << c.id << " " << c.host;
        EXPECT_STREQ(session.my_domain, c.my_domain) << c.id << " " << c.host;
        EXPECT_STREQ(session.cookie_domain, c.cookie_domain) << c.id << " " << c.host;
    }
}

}  // namespace
