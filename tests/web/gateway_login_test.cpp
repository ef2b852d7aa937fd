// The gateway login ("ax_gateway"): its password module makes the web
// session and sends the cookie itself. A login the access check refuses
// afterwards (level without the web service) leaves no valid session and
// no login time, and a session that cannot be made is a refusal without a
// cookie.
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "tests/support/cgi_harness.h"
#include "tests/web/access_fixture.h"

namespace webtest {
namespace {

class GatewayTest : public AccessTest {
protected:
    struct Outcome {
        int rc = 0;
        int return_value = -1;
        std::string module;
        uint32_t set_cookie = 0;
        std::string cookie;  // the Set-Cookie header, "" when none was sent
        std::string key;     // the session key it carries
    };

    // Runs the web login of the gateway in a child process, which writes
    // the cookie header and then the outcome.
    Outcome Login(const std::string &query) const {
        twtest::CgiResponse r = twtest::RunCgi(twtest::CgiRequest::Get(query), [] {
            MAUTH_ProgNameSet("ax_gateway");
            int access = 1;
            MPAM_RESULT res;
            memset(&res, 0, sizeof res);
            int rc = MAUTH_AccessChk(nullptr, nullptr, &access, &res);
            printf("\nrc=%d rv=%d flag0=%u module=%s\n", rc, res.return_value, res.flags[0], res.module);
            return 0;
        });
        Outcome out;
        char module[64] = "";
        size_t at = r.output.find("\nrc=");
        EXPECT_EQ(sscanf(at == std::string::npos ? "" : r.output.c_str() + at + 1, "rc=%d rv=%d flag0=%u module=%63s",
                         &out.rc, &out.return_value, &out.set_cookie, module),
                  4)
            << r.output;
        out.module = module;
        out.cookie = r.Header("Set-Cookie");
        if (out.cookie.rfind("key=", 0) == 0) out.key = out.cookie.substr(4, out.cookie.find(';') - 4);
        return out;
    }
};

// The ID is completed with the request host's domain and the cookie goes
// to that domain's primary host; a host outside the host table gets the
// configured domain and cookie domain.
TEST_F(GatewayTest, LoginMakesTheSessionAndSendsItsCookie) {
    AddHost("webmail.other.test", "other.test", "mail.other.test");
    AddAccount("alice@example.test", "secret");
    AddAccount("alice@other.test", "secret");
    struct Case {
        const char *host;
        const char *user;
        const char *cookie_domain;
    } cases[] = {{"unknown.test", "alice@example.test", ".example.test"},
                 {"WebMail.Other.Test", "alice@other.test", "mail.other.test"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        strcpy(session.req_host_noport, c.host);
        Outcome o = Login("USERID=alice&PASSWD=secret");
        EXPECT_EQ(o.rc, 0) << ErrorLog();
        EXPECT_EQ(o.module, "pam_passwd_ml");
        EXPECT_EQ(o.return_value, 0);
        EXPECT_EQ(o.set_cookie, 0u);  // NOSET_COOKIE: the module did it
        ASSERT_FALSE(o.key.empty()) << o.cookie;
        EXPECT_NE(o.cookie.find(std::string("domain=") + c.cookie_domain + ";"), std::string::npos) << o.cookie;
        EXPECT_EQ(MUSER_SessCheck(c.user, o.key.c_str(), 0), MUSER_SESS_OK);
    }
}

TEST_F(GatewayTest, RefusedLevelTakesTheSessionBack) {
    AddAccount("carol@example.test", "secret", 4);
    AgePasswd("carol@example.test");
    time_t before = PasswdTime("carol@example.test");
    Outcome o = Login("USERID=carol&PASSWD=secret");
    EXPECT_EQ(o.rc, -3);
    ASSERT_FALSE(o.key.empty()) << o.cookie;
    EXPECT_EQ(MUSER_SessCheck("carol@example.test", o.key.c_str(), 0), MUSER_SESS_INVALID);
    // The refused login is no last login.
    EXPECT_EQ(PasswdTime("carol@example.test"), before);
}

TEST_F(GatewayTest, SessionThatCannotBeMadeIsARefusalWithoutCookie) {
    AddAccount("dave@example.test", "secret");
    // A directory where the session file belongs: no session can be made.
    ASSERT_EQ(mkdir((HomeOf("dave@example.test") + "/.sessions").c_str(), 0700), 0);
    Outcome o = Login("USERID=dave&PASSWD=secret");
    EXPECT_EQ(o.rc, -2);
    EXPECT_EQ(o.module, "pam_passwd_ml");
    EXPECT_EQ(o.return_value, 4);
    EXPECT_EQ(o.cookie, "");
    EXPECT_NE(ErrorLog().find("[SYS_ERR]:pam_passwd_ml: no web session for user dave@example.test"), std::string::npos)
        << ErrorLog();
}

}  // namespace
}  // namespace webtest
