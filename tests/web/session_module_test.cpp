// The page-request session check: the built-in session chain (pdm_session
// and pam_session) over the small checks cookie_chk and ximkey_chk, with
// real session files, URL-key files and cookie headers.
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include "tests/web/access_fixture.h"

namespace webtest {
namespace {

constexpr int64_t kT0 = 1900000000;
constexpr char kUser[] = "alice@example.test";

class SessionModuleTest : public AccessTest {
protected:
    void SetUp() override {
        AccessTest::SetUp();
        AddAccount(kUser, "secret");
        tw::PinNowForTest(kT0);
    }

    std::string NewSession() const {
        const char *key = MUSER_SessCreateTS(kUser, MUSER_SESS_MULTI, ".example.test", "mail.example.test", nullptr);
        EXPECT_NE(key, nullptr) << ErrorLog();
        return key ? key : "";
    }

    // A URL key for the session key.
    static std::string UrlKey(const std::string &key) {
        char id[16] = "";
        EXPECT_EQ(SaveXimkey(id, key.c_str(), ""), 0);
        return id;
    }

    int LastAccess(const std::string &key) const {
        WebSessionRecord rec;
        EXPECT_EQ(MUSER_SessGet(kUser, key.c_str(), &rec), MUSER_SESS_OK);
        return rec.last_access;
    }

    struct Outcome {
        int rc;
        int return_value;
        std::string module;
        uint32_t cgi_cookie_flag;
        std::string password;  // the chain's password item
    };

    // Runs the built-in session chain for the program.
    static Outcome Check(const char *program = "webmail") {
        MAUTH_HANDLE *h = nullptr;
        EXPECT_EQ(MAUTH_InitByStr(&h, g_szCGI_SESS_PAM_CONF, program, static_cast<int>(strlen(g_szCGI_SESS_PAM_CONF))),
                  MAUTH_OK);
        Outcome out{};
        out.rc = MAUTH_Verify(h);
        MPAM_RESULT res;
        MAUTH_ResultInfoGet(h, &res);
        out.return_value = res.return_value;
        out.module = res.module;
        out.cgi_cookie_flag = res.flags[1];
        const char *password = nullptr;
        if (MAUTH_PasswdGet(h, &password) == MAUTH_OK && password) out.password = password;
        MAUTH_Close(h);
        return out;
    }
};

// By cookie and by URL key; the session's time is refreshed unless the
// chain line says NO_TOUCH (the block of "folder_status").
TEST_F(SessionModuleTest, CookieAndUrlKeyWithAndWithoutTouch) {
    struct Case {
        bool url_key;
        const char *program;
        bool refreshed;
    } cases[] = {{false, "webmail", true},
                 {false, "folder_status", false},
                 {true, "webmail", true},
                 {true, "folder_status", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.program) + (c.url_key ? " url key" : " cookie"));
        tw::PinNowForTest(kT0);
        std::string key = NewSession();
        unsetenv("HTTP_COOKIE");
        if (c.url_key) {
            Request("ximkey=" + UrlKey(key));
        } else {
            Request("");
            setenv("HTTP_COOKIE", ("lang=en; key=" + key).c_str(), 1);
        }
        memset(session.user_addr, 0, sizeof session.user_addr);
        tw::PinNowForTest(kT0 + 100);
        Outcome o = Check(c.program);
        EXPECT_EQ(o.rc, 0) << ErrorLog();
        EXPECT_EQ(o.return_value, 0);
        EXPECT_EQ(o.module, "pam_session");
        EXPECT_STREQ(session.user_addr, kUser);
        EXPECT_STREQ(session.sess_key, key.c_str());
        EXPECT_EQ(LastAccess(key), c.refreshed ? kT0 + 100 : kT0);
        // The URL key's stored text becomes the request's cookie header.
        if (c.url_key) {
            EXPECT_NE(std::string(getenv("HTTP_COOKIE")).find(key), std::string::npos);
        }
    }
}

TEST_F(SessionModuleTest, InvalidatedFirstKeyAndValidSecondKey) {
    std::string ended = NewSession();
    std::string valid = NewSession();
    ASSERT_EQ(MUSER_SessClear(kUser, ended.c_str()), MUSER_SESS_OK);
    std::string header = "key=" + ended + "; key=" + valid;
    EXPECT_EQ(cookie_chk(header.c_str(), 1), 0);
    EXPECT_STREQ(session.sess_key, valid.c_str());
    // The other way round the scan stops at the valid key.
    header = "key=" + valid + "; key=" + ended;
    EXPECT_EQ(cookie_chk(header.c_str(), 1), 0);
    EXPECT_STREQ(session.sess_key, valid.c_str());
}

TEST_F(SessionModuleTest, RefusalsAndTheirReturnValues) {
    std::string good = NewSession();
    std::string ended = NewSession();
    ASSERT_EQ(MUSER_SessClear(kUser, ended.c_str()), MUSER_SESS_OK);
    struct Case {
        const char *name;
        std::string cookie;  // "" none
        int64_t at;
        bool suspended;
        int return_value;
    } cases[] = {
        {"no cookie, no URL key", "", kT0, false, 4},
        {"ended by another login", "key=" + ended, kT0, false, 2},
        {"expired", "key=" + good, kT0 + 3601, false, 1},
        {"no session key in the header", "key=junk; lang=en", kT0, false, 3},
        {"suspended account", "key=" + good, kT0, true, 3},
    };
    // A URL key that names no file: nothing to check, whatever the cookie.
    Request("ximkey=AAAAAAAA");
    setenv("HTTP_COOKIE", ("key=" + good).c_str(), 1);
    EXPECT_EQ(Check().return_value, 3);
    Request("");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.cookie.empty()) {
            unsetenv("HTTP_COOKIE");
        } else {
            setenv("HTTP_COOKIE", c.cookie.c_str(), 1);
        }
        if (c.suspended) Suspend(kUser);
        tw::PinNowForTest(c.at);
        Outcome o = Check();
        EXPECT_EQ(o.rc, PAM_AUTH_ERR);
        EXPECT_EQ(o.module, "pam_session");
        EXPECT_EQ(o.return_value, c.return_value);
    }
}

// Where several logins may hold sessions at once, an ended session was not
// ended by another login: it is simply no valid session.
class MultiLoginTest : public SessionModuleTest {
protected:
    std::string Conf() const override { return SessionModuleTest::Conf() + "WEB_MULTI_LOGIN=1\n"; }
};

TEST_F(MultiLoginTest, EndedSessionIsNoValidSession) {
    std::string ended = NewSession();
    ASSERT_EQ(MUSER_SessClear(kUser, ended.c_str()), MUSER_SESS_OK);
    EXPECT_EQ(cookie_chk(("key=" + ended).c_str(), 1), 3);
    EXPECT_EQ(cookie_chk("key=$00000000.alice@example.test:h:en", 1), 3);
}

// With a failing cookie in the environment and a passing one among the
// request variables, the request's cookie decides and is handed on.
TEST_F(SessionModuleTest, RequestCookieAfterAFailingEnvironmentCookie) {
    std::string key = NewSession();
    setenv("HTTP_COOKIE", "key=$00000000.nobody@example.test:h:en", 1);
    std::string cgi_cookie = "key=" + key;
    ASSERT_EQ(MCGI_VarStrAppend("HTTP_COOKIE", cgi_cookie.c_str()), 0);
    Outcome o = Check();
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.cgi_cookie_flag, 1u);
    EXPECT_EQ(o.password, cgi_cookie);

    // A passing environment cookie leaves both alone.
    setenv("HTTP_COOKIE", cgi_cookie.c_str(), 1);
    o = Check();
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.cgi_cookie_flag, 0u);
    EXPECT_EQ(o.password, "");
}

TEST_F(SessionModuleTest, LogLinesMaskTheKeys) {
    MPAM_SetLogType(1 << MPAM_LT_MODULE);
    std::string key = NewSession();
    setenv("HTTP_COOKIE", ("lang=en; key=" + key).c_str(), 1);
    ASSERT_EQ(Check().rc, 0);
    std::string id = UrlKey(key);
    Request("ximkey=" + id);
    ASSERT_EQ(Check().rc, 0);

    std::string log = ErrorLog();
    EXPECT_NE(log.find("[MODULE]:pdm_session:cookie from env var:lang=**; key=*"), std::string::npos) << log;
    EXPECT_NE(log.find("[MODULE]:pdm_session:ximkey:******" + id.substr(6) + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[MODULE]:cookie:0"), std::string::npos) << log;
    EXPECT_EQ(log.find(key.substr(0, 9)), std::string::npos) << log;
    EXPECT_EQ(log.find(id), std::string::npos) << log;
}

}  // namespace
}  // namespace webtest
