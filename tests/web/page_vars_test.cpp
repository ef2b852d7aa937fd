// Standard page variables: the user and request values every page gets,
// the colour scheme from the language texts, the site variable files (the
// per-language one only for a listed language), and header callbacks that
// cannot recurse without end.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/web/page_fixture.h"

namespace {

// Adds one helper to the page fixture: it renders a template text with the standard page variables
// filled in.
class PageVars : public webtest::PageTest {
protected:
    // Parses the text as a template in mode 0, fills it with form_setdefault, renders it and
    // closes the handle. If the init fails, the EXPECT records it and an empty string comes back,
    // so the caller's comparison fails instead of using a null handle.
    std::string RenderWithDefaults(const char *text) {
        OML_HANDLE *h = nullptr;
        EXPECT_EQ(OML_Init(text, 0, &h, nullptr), 0);
        if (!h) return {};
        form_setdefault(h);
        std::string out = twtest::Render(h);
        OML_Close(h);
        return out;
    }
};

TEST_F(PageVars, UserRequestAndSwitches) {
    strcpy(session.user_addr, "bob@example.test");
    strcpy(session.login_addr, "bob@example.test");
    strcpy(session.url_key, "AbCd1234");
    strcpy(session.proto, "https");
    session.crumb = 4711;
    session.ulevel = 3;
    strcpy(Preference.language, "en");
    // ifmd follows isMultiDomain(): "1" when it returns 1, else "2". IF_SEARCH is 2 here because
    // no site file sets it.
    EXPECT_EQ(RenderWithDefaults("$uid|$uemail|$crumb|$ximkey|$proto|$homesrv|$infosrv|$ulevel|$ifmd|$IF_SEARCH|"
                                 "$IF_CAL_SHARE|$IF_BWR_N_MSIE"),
              std::string("bob@example.test|bob@example.test|4711|AbCd1234|https|mail.example.test|info.example.test|3|") +
                  (isMultiDomain() == 1 ? "1" : "2") + "|2|1|1");
}

// With scheme 0, the texts named SCHEME_xx are used as they stand, and SCHEME_05 is absent, so it
// renders empty. With scheme 3, the SCHEME3_xx texts fill the same names, so SCHEME_01 becomes
// "third-one" even though a plain SCHEME_01 exists.
TEST_F(PageVars, SchemeTextsByThePreferenceScheme) {
    twtest::WriteFile(root.path("etc/message.en"), "SCHEME_01=plain-one\nSCHEME3_05=third-five\nSCHEME3_01=third-one\n");
    strcpy(Preference.language, "en");
    Preference.scheme = 0;
    EXPECT_EQ(RenderWithDefaults("$SCHEME_01|$SCHEME_05|"), "plain-one||");
    Preference.scheme = 3;
    EXPECT_EQ(RenderWithDefaults("$SCHEME_01|$SCHEME_05|"), "third-one|third-five|");
}

TEST_F(PageVars, SiteFilesOverrideAndOnlyListedLanguagesNameOne) {
    twtest::WriteFile(root.path("etc/oml_var"), "$IF_SEARCH=1\n");
    twtest::WriteFile(root.path("etc/oml_var.de"), "$which=de\n");
    twtest::WriteFile(root.path("etc/oml_var.en"), "$which=en\n");
    twtest::WriteFile(root.path("etc/oml_var.zz"), "$which=zz\n");
    struct Case {
        const char *language;
        const char *which;
    } cases[] = {{"de", "de"}, {"zz", "en"}, {"../etc/oml_var.zz", "en"}, {"", "en"}};
    for (const Case &c : cases) {
        strcpy(Preference.language, c.language);
        EXPECT_EQ(RenderWithDefaults("$IF_SEARCH|$which"), std::string("1|") + c.which) << c.language;
    }
}

TEST_F(PageVars, HeaderThatNamesItselfStops) {
    strcpy(Preference.language, "en");
    TW_FormDirSet("en");
    WriteForm("en", "main_header.dat", "<h>$HEADER_FP</h>");
    WriteForm("en", "main_footer.dat", "<f>$uid</f>");
    strcpy(session.user_addr, "bob@example.test");
    std::string page = RenderWithDefaults("$HEADER_FP body $FOOTER_FP");
    // Four nested openings show the header expanded inside itself several times. The body and
    // footer that still follow show that the expansion stopped rather than recursing without end.
    EXPECT_EQ(page.substr(0, 12), "<h><h><h><h>");
    EXPECT_NE(page.find(" body <f>bob@example.test</f>"), std::string::npos) << page;

    // A missing footer says so in the page.
    unlink(root.path("httpd/form/en/main_footer.dat").c_str());
    EXPECT_NE(RenderWithDefaults("$FOOTER_FP").find("Missing system file."), std::string::npos);
}

TEST_F(PageVars, OpeningAPageOfTheFormDirectory) {
    TW_FormDirSet("en");
    WriteForm("en", "hello.dat", "hello $uid");
    strcpy(session.user_addr, "bob@example.test");
    OML_HANDLE *h = nullptr;
    // The name is looked up in the form directory chosen by TW_FormDirSet.
    ASSERT_EQ(MCGI_OMLInit("hello.dat", OML_MODE_FILE, &h, nullptr, 0), 0);
    EXPECT_EQ(twtest::Render(h), "hello bob@example.test");
    OML_Close(h);

    // With PRINT and EXIT, the missing file makes the child print the message and exit with status
    // 1 before the lambda's own return 0 is reached.
    twtest::CgiResponse r = twtest::RunCgi(twtest::CgiRequest::Get(""), [] {
        OML_HANDLE *missing = nullptr;
        MCGI_OMLInit("none.dat", OML_MODE_FILE, &missing, nullptr, MCGI_OML_PRINT | MCGI_OML_EXIT);
        return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.body, "Missing System File.");
}

}  // namespace
