// The login page through the CGI harness: its variables for a first visit
// and for error codes, continuing the request, the captcha question, a
// pending second step, keys and tokens only for the URL-key client they
// belong to, and the older form of the page.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/web/page_fixture.h"

namespace {

class LoginPage : public webtest::PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // Each page here acts as bob, and his home is where the hint and preference files are
        // written later.
        AddUser("bob@example.test");
    }

    // Runs a request whose program sets the context of bob and then calls
    // page (the login page by default).
    twtest::CgiResponse Page(const twtest::CgiRequest &req, const std::function<void()> &page) {
        // The lambda always returns 0. Any other status means the page code ended the process
        // itself, as the missing-template case does with 1.
        return twtest::RunCgi(req, [&] {
            session_init_cgi(0);
            strcpy(session.user_id, "bob");
            strcpy(session.user_addr, "bob@example.test");
            page();
            return 0;
        });
    }
};

TEST_F(LoginPage, VariablesForAFirstVisitAndErrorCodes) {
    // The flags use 1 for on and 2 for off. In the system section, code 119 shows as err 2 and
    // other codes as themselves. Section system sets system to 1, while any other section or none
    // gives 2, and only pam_passwd sets passwd to 1. The query's lang=de comes back as de, and
    // remember=1x as 1.
    struct Case {
        const char *section;
        int code;
        const char *err, *system, *passwd;
    } cases[] = {
        {nullptr, 0, "0", "2", ""},  {"system", 119, "2", "1", ""}, {"system", 14, "14", "1", ""},
        {"system", 8, "8", "1", ""}, {"system", 1, "1", "1", ""},  {"system", 7, "7", "1", ""},
        {"system", 16, "16", "1", ""}, {"pam_passwd", 3, "3", "2", "1"},
    };
    for (const Case &c : cases) {
        twtest::CgiResponse r = Page(twtest::CgiRequest::Get("lang=de&remember=1x"),
                                     [&] { login_page_send(c.section, c.code, 0); });
        ASSERT_EQ(r.status, 0);
        auto v = Vars(r.body);
        EXPECT_EQ(v["host"], "login.example.test");
        EXPECT_EQ(v["domain"], "example.test");
        EXPECT_EQ(v["id"], "bob");
        EXPECT_EQ(v["lang"], "de");
        EXPECT_EQ(v["retry"], "3");
        EXPECT_EQ(v["lock"], "10");
        EXPECT_EQ(v["err"], c.err) << c.code;
        EXPECT_EQ(v["system"], c.system) << c.code;
        EXPECT_EQ(v["passwd"], c.passwd) << c.code;
        EXPECT_EQ(v["cont"], "2");
        EXPECT_EQ(v["job"], "");
        EXPECT_EQ(v["remember"], "1");
        EXPECT_EQ(v["capt"], "2");
        EXPECT_EQ(v["otp"], "2");
        EXPECT_EQ(v["uid"], "bob@example.test");
        EXPECT_NE(r.headers.find("Content-Type: text/html"), std::string::npos);
    }
}

TEST_F(LoginPage, ContinuingTheRequest) {
    twtest::CgiRequest req = twtest::CgiRequest::Get("folder=inbox");
    req.env = {{"SCRIPT_NAME", "/cgi-bin/read"}, {"HTTP_HOST", "mail.example.test"}};
    // A third argument of 1 turns continuation on. A new job id of MCGI_JOB_ID_LEN characters is
    // made and sent in the MCGI_JOB_COOKIE cookie, and pre is built from HTTP_HOST and
    // SCRIPT_NAME.
    twtest::CgiResponse r = Page(req, [] { login_page_send("pam_session", 3, 1); });
    auto v = Vars(r.body);
    EXPECT_EQ(v["cont"], "1");
    EXPECT_EQ(v["job"].size(), static_cast<size_t>(MCGI_JOB_ID_LEN));
    EXPECT_EQ(v["pre"], "http://mail.example.test/cgi-bin/read");
    EXPECT_NE(r.Header("Set-Cookie").find(MCGI_JOB_COOKIE), std::string::npos);

    // A return URL in the request: nothing is saved, the URL is kept.
    req.query = "pre_cmd=%2Fcgi-bin%2Fcompose&job_id=given";
    // pre_cmd is URL-decoded, so %2F becomes /, and the given job id is used as is.
    r = Page(req, [] { login_page_send("pam_session", 3, 1); });
    v = Vars(r.body);
    EXPECT_EQ(v["cont"], "1");
    EXPECT_EQ(v["job"], "given");
    EXPECT_EQ(v["pre"], "/cgi-bin/compose");
    EXPECT_EQ(r.Header("Set-Cookie"), "");
}

TEST_F(LoginPage, CaptchaQuestionAndSecondStep) {
    CaptchaEnabled("1");
    twtest::WriteFile(HomeOf("bob@example.test") + "/.preference", "Language: xx\n");
    twtest::WriteFile(root.path("etc/captcha.conf"), "LOGIN_QuestionType=arith\n");
    InstallCaptcha("arith");

    // The arith question gives a 20-character code whose answer the fixture can look up. Error
    // code 15 comes back unchanged in err.
    auto v = Vars(Page(twtest::CgiRequest::Get(""), [] { login_page_send("system", 15, 0); }).body);
    EXPECT_EQ(v["capt"], "1");
    EXPECT_EQ(v["captsrv"], "LOGIN");
    EXPECT_EQ(v["captcode"].size(), 20u);
    EXPECT_FALSE(CaptchaAnswer(v["captcode"]).empty());
    EXPECT_EQ(v["err"], "15");

    // A pending second step asks for it instead of a captcha.
    twtest::CgiRequest otp = twtest::CgiRequest::Get("");
    // The pending token comes from the PAM_OTP_TOKEN environment variable.
    otp.env = {{"PAM_OTP_TOKEN", "tok-123"}};
    v = Vars(Page(otp, [] { login_page_send("pam_otp", 0, 0); }).body);
    EXPECT_EQ(v["otp"], "1");
    EXPECT_EQ(v["otptoken"], "tok-123");
    EXPECT_EQ(v["capt"], "2");
    EXPECT_EQ(v["captcode"], "");

    // Needed but not available: the page says so, replacing the code.
    twtest::WriteFile(root.path("etc/captcha.conf"), "LOGIN_QuestionType=absent\n");
    // An unknown question type leaves capt on, and captstat becomes 17.
    v = Vars(Page(twtest::CgiRequest::Get(""), [] { login_page_send("system", 2, 0); }).body);
    EXPECT_EQ(v["capt"], "1");
    EXPECT_EQ(v["captstat"], "17");
    EXPECT_EQ(v["err"], "17");
}

TEST_F(LoginPage, KeysAndTokensOnlyForTheirUrlKeyClient) {
    // Both users get a session and a URL-key id, and each page runs with bob's session key. Only
    // bob's own id shows his key and the 11-digit TOKEN. An empty id, eve's id and an id with no
    // file all hide them and set ifukey and iftoken to 2.
    AddUser("eve@example.test");
    std::string bob_key = MUSER_SessCreate("bob@example.test", 1);
    std::string eve_key = MUSER_SessCreate("eve@example.test", 1);
    char bob_id[16] = "", eve_id[16] = "";
    ASSERT_EQ(SaveXimkey(bob_id, bob_key.c_str(), nullptr), 0);
    ASSERT_EQ(SaveXimkey(eve_id, eve_key.c_str(), nullptr), 0);

    struct Case {
        const char *url_key;
        bool shown;
    } cases[] = {{"", false}, {bob_id, true}, {eve_id, false}, {"zzzzzzzz", false}};
    for (const Case &c : cases) {
        auto v = Vars(Page(twtest::CgiRequest::Get("TOKEN=12345678901"), [&] {
                          strcpy(session.url_key, c.url_key);
                          strcpy(session.sess_key, bob_key.c_str());
                          login_page_send("system", 1, 0);
                      }).body);
        EXPECT_EQ(v["ukey"], c.shown ? bob_key : "") << c.url_key;
        EXPECT_EQ(v["ifukey"], c.shown ? "1" : "2") << c.url_key;
        EXPECT_EQ(v["token"], c.shown ? "12345678901" : "") << c.url_key;
        EXPECT_EQ(v["iftoken"], c.shown ? "1" : "2") << c.url_key;
    }
}

TEST_F(LoginPage, SystemErrorForTheRequestUser) {
    struct Case {
        int code;
        const char *err;
    } cases[] = {{0, "2"}, {1, "1"}, {5, "8"}};
    for (const Case &c : cases) {
        auto v = Vars(twtest::RunCgi(twtest::CgiRequest::Get("USERID=carol%40other.test"), [&] {
                          session_init_cgi(0);
                          return error_user_login("", c.code);
                      }).body);
        EXPECT_EQ(v["err"], c.err) << c.code;
        EXPECT_EQ(v["system"], "1");
        EXPECT_EQ(v["id"], "carol") << c.code;
        EXPECT_EQ(v["uid"], "carol@other.test");
    }
}

TEST_F(LoginPage, HintAndTheOlderForm) {
    twtest::WriteFile(HomeOf("bob@example.test") + "/.hint", "my <cat>\nsecond line\n");
    // The template joins name=value pairs with |. Only the first line of .hint is shown,
    // HTML-escaped.
    WriteForm("en", "login.dat", "id=$id|err=$ERRORMSG|ifhint=$ifhint|hint=$hint|ifcookie=$ifcookie|job=$job_id|");
    auto v = Vars(Page(twtest::CgiRequest::Get(""), [] { ZEL_show_error(1); }).body);
    EXPECT_EQ(v["hint"], "my &lt;cat&gt;");
    EXPECT_EQ(v["ifhint"], "1");
    EXPECT_EQ(v["ifcookie"], "2");
    EXPECT_EQ(v["job"], "");
    // With a query and code 3, the hint is off and a job id of MCGI_JOB_ID_LEN characters is made.
    // The first call, with no query, had no job id.
    v = Vars(Page(twtest::CgiRequest::Get("a=1"), [] { ZEL_show_error(3); }).body);
    EXPECT_EQ(v["err"], "3");
    EXPECT_EQ(v["ifhint"], "2");
    EXPECT_EQ(v["job"].size(), static_cast<size_t>(MCGI_JOB_ID_LEN));

    // No template: a short page and status 1.
    unlink(root.path("httpd/form/en/login.dat").c_str());
    // With the template gone, the page sends only the fixed text and the process ends with status
    // 1.
    twtest::CgiResponse r = Page(twtest::CgiRequest::Get(""), [] { login_page_send("system", 8, 0); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.body, "Missing System Files!\n\n");
}

}  // namespace
