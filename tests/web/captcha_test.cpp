// Captcha loader and the login's captcha: what is refused before any
// plug-in is loaded, the settings and their defaults, enablement by site,
// domain and user, and questions that can be answered once.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/web/page_fixture.h"

namespace {

class Captcha : public webtest::PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        InstallCaptcha("arith");
        twtest::WriteFile(root.path("etc/captcha.conf"), "LOGIN_QuestionType=arith\n");
    }
};

TEST_F(Captcha, RefusedBeforeLoading) {
    CAPT_CONTEXT ctx;
    // A section name containing '-' and a null context both give -2, a code distinct from the -1
    // that the load failures below return.
    EXPECT_EQ(capt_open(&ctx, "", "LO-GIN", 0), -2);
    EXPECT_EQ(capt_enabled("", "LO-GIN"), -2);
    EXPECT_EQ(capt_open(nullptr, "", "LOGIN", 0), -2);

    struct Case {
        const char *conf;
        const char *reason;
    } cases[] = {
        {"LOGIN_QuestionType=../../tmp/x\n", "bad question type"},
        {"LOGIN_QuestionType=abcdefghijklmnop\n", "bad question type"},  // 16 characters
        {"LOGIN_QuestionType=writable\n", "writable by group or others"},
        {"LOGIN_QuestionType=partial\n", "dlsym error: "},
        {"LOGIN_QuestionType=absent\n", "dlopen error"},
    };
    // The "writable" plug-in is the arith module installed with mode 0775, and "partial" lacks a
    // symbol, so these two cases fail at the permission check and at dlsym.
    InstallCaptcha("writable", CAPTCHA_ARITH_MODULE, 0775);
    InstallCaptcha("partial", CAPTCHA_PARTIAL_MODULE);
    for (const Case &c : cases) {
        twtest::WriteFile(root.path("etc/captcha.conf"), c.conf);
        // Filling the context with a non-zero pattern means the mark check tests what a failed
        // open leaves behind, not leftover zeros.
        memset(&ctx, 0x5A, sizeof ctx);
        EXPECT_EQ(capt_open(&ctx, "", "LOGIN", 0), -1) << c.conf;
        EXPECT_NE(ctx.mark, CAPT_OPEN_MARK);
        // The reason is searched in the whole error log, so each case only proves that its text
        // appeared at some point.
        EXPECT_NE(ErrorLog().find(c.reason), std::string::npos) << c.conf << ErrorLog();
    }
    // Calls on a context that is not open.
    memset(&ctx, 0, sizeof ctx);
    EXPECT_EQ(capt_close(&ctx), -3);
    EXPECT_EQ(capt_verify_ans(&ctx, "abc", "1"), -3);
    // A code containing '/' gives -2 even on a context that is not open, so the argument check
    // comes before the open check.
    EXPECT_EQ(capt_verify_ans(&ctx, "a/b", "1"), -2);
    EXPECT_EQ(capt_close(nullptr), -2);
}

TEST_F(Captcha, SettingsDefaultsAndTheDefaultPlugin) {
    // Removing the system file makes every setting below its built-in default.
    unlink(root.path("etc/captcha.conf").c_str());
    CAPT_CONFIG cfg;
    ASSERT_EQ(capt_config_get("", "LOGIN", &cfg), 0);
    EXPECT_STREQ(cfg.question_type, "tbi");
    EXPECT_EQ(cfg.question_level, 3);
    EXPECT_EQ(cfg.pool_enabled, 0);
    EXPECT_EQ(cfg.question_timeout, 1200);
    EXPECT_EQ(std::string(cfg.ans_dir), root.path("tmp"));
    EXPECT_EQ(std::string(cfg.pool_dir), root.path("captcha/pool"));

    // With no file the question type is "tbi", so that plug-in must exist for the open to succeed.
    InstallCaptcha("tbi");
    CAPT_CONTEXT ctx;
    ASSERT_EQ(capt_open(&ctx, "", "LOGIN", 0), 0);
    EXPECT_EQ(ctx.mark, CAPT_OPEN_MARK);
    EXPECT_EQ(capt_close(&ctx), 0);
    // Close clears both the mark and the handle, so a second close would see a context that is not
    // open.
    EXPECT_EQ(ctx.mark, 0);
    EXPECT_EQ(ctx.handle, nullptr);

    // A domain's own file wins over the system's.
    twtest::WriteFile(root.path("etc/captcha.conf"), "LOGIN_QuestionTimeout=60\n");
    char dir[TW_PATH_MAX];
    ASSERT_EQ(GetDomainDir("example.test", dir), 0);
    twtest::WriteFile(std::string(dir) + "/captcha.conf", "LOGIN_QuestionTimeout=90\nLOGIN_QuestionLevel=5\n");
    ASSERT_EQ(capt_config_get("example.test", "LOGIN", &cfg), 0);
    // The domain's 90 applies only in multi-domain mode; otherwise the system file's 60 is read.
    EXPECT_EQ(cfg.question_timeout, isMultiDomain() == 1 ? 90 : 60);
}

TEST_F(Captcha, EnablementBySiteAndUser) {
    AddUser("ann@example.test");
    AddUser("bob@example.test");
    char path[TW_PATH_MAX];
    // Only ann gets a saved SPS_LOGIN_Captcha value, so any difference between her and bob below
    // comes from that preference.
    snprintf(path, sizeof path, "%s/.preference", HomeOf("ann@example.test").c_str());
    PSET set;
    memset(&set, 0, sizeof set);
    ASSERT_EQ(PSET_FileParse(&set, path, "SPS_LOGIN_Captcha"), 0);
    ASSERT_EQ(PSET_SaveValue(&set, 'a', "1"), 0);
    PSET_Close(&set);

    struct Case {
        const char *value;  // null: the key is absent
        int ann;
        int bob;
    } cases[] = {{nullptr, 4, 4}, {"1", 0, 0}, {"2", 4, 0}, {"3", 4, 4}};
    for (const Case &c : cases) {
        // A null value removes roduva.conf, so the site key is absent rather than set to some
        // value.
        if (c.value)
            CaptchaEnabled(c.value);
        else
            unlink(root.path("etc/roduva.conf").c_str());
        EXPECT_EQ(capt_state("example.test", "ann@example.test", "LOGIN"), c.ann) << (c.value ? c.value : "-");
        EXPECT_EQ(capt_state("example.test", "bob@example.test", "LOGIN"), c.bob) << (c.value ? c.value : "-");
    }
}

TEST_F(Captcha, QuestionsAreAnsweredOnce) {
    char code[129];
    ASSERT_EQ(capt_code_get("", "LOGIN", 0, nullptr, code, sizeof code), 0);
    std::string answer = CaptchaAnswer(code);
    ASSERT_FALSE(answer.empty());
    // The user and the REMOTE_ADDR set here are what the captcha log line ends with.
    strcpy(session.user_addr, "bob@example.test");
    setenv("REMOTE_ADDR", "192.0.2.7", 1);

    Request(std::string("CaptCode=") + code + "&CaptAns=" + answer);
    EXPECT_EQ(capt_answer_check("", "LOGIN"), 1);
    // A second check of the same code fails even with the right answer: the first check consumed
    // the question.
    EXPECT_EQ(capt_answer_check("", "LOGIN"), -1);  // used up

    ASSERT_EQ(capt_code_get("", "LOGIN", 0, nullptr, code, sizeof code), 0);
    answer = CaptchaAnswer(code);
    Request(std::string("CaptCode=") + code + "&CaptAns=" + answer + "9");
    EXPECT_EQ(capt_answer_check("", "LOGIN"), 0);
    Request(std::string("CaptCode=") + code + "&CaptAns=" + answer);
    EXPECT_EQ(capt_answer_check("", "LOGIN"), -1);  // a wrong answer used it up too

    Request(std::string("CaptCode=") + code);
    // A code without an answer is not checked, so it adds no log line; the three FAIL lines come
    // from the used-up repeat, the wrong answer and its retry.
    EXPECT_EQ(capt_answer_check("", "LOGIN"), 0);  // no answer: not checked

    std::string log = twtest::ReadFile(root.path("log/captcha.log"));
    EXPECT_EQ(Count(log, "[LOGIN] [SUCCESS]"), 1) << log;
    EXPECT_EQ(Count(log, "[LOGIN] [FAIL]"), 3) << log;
    EXPECT_NE(log.find(" bob@example.test 192.0.2.7\n"), std::string::npos) << log;
}

TEST_F(Captcha, TheLoginGateUsesTheStoredPreferencesOnly) {
    CaptchaEnabled("1");
    AddUser("ann@example.test");
    AddUser("bob@example.test");
    // ann's stored language "xx" has the captcha bit; bob's "en" has not.
    twtest::WriteFile(HomeOf("ann@example.test") + "/.preference", "Language: xx\n");
    twtest::WriteFile(HomeOf("bob@example.test") + "/.preference", "Language: en\n");
    strcpy(session.my_domain, "example.test");

    // The request's language never changes the outcome: ann's stored "xx" always requires a
    // captcha and bob's stored "en" never does, even when a request names xx_8192.
    for (const char *lang : {"", "en", "en_0", "de"}) {
        Request(std::string("lang=") + lang);
        session_init_cgi(0);
        strcpy(session.user_addr, "ann@example.test");
        EXPECT_EQ(capt_login_gate(), 15) << lang;  // needed, no answer
        strcpy(session.user_addr, "bob@example.test");
        Request(std::string("lang=xx_8192"));
        EXPECT_EQ(capt_login_gate(), 0) << lang;  // a request cannot ask for one either
    }
    // Neither user supplied an answer, so nothing was checked and no log was written.
    EXPECT_FALSE(twtest::Exists(root.path("log/captcha.log")));

    // A needed captcha whose plug-in cannot be loaded.
    twtest::WriteFile(root.path("etc/captcha.conf"), "LOGIN_QuestionType=absent\n");
    strcpy(session.user_addr, "ann@example.test");
    Request("CaptCode=abc&CaptAns=1");
    // A captcha that is required but whose plug-in cannot load gives 17, not the 15 that means an
    // answer is missing.
    EXPECT_EQ(capt_login_gate(), 17);
}

}  // namespace
