// The template engine: the example template rendered with nested
// conditions, an else branch, a callback, escaped and raw values; errors;
// site variables; response headers; the URL table and redirects.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cgi_harness.h"
#include "tw_test.h"

namespace {

using twtest::CgiRequest;
using twtest::RunCgi;

const std::string kExample = std::string(CGI_TEST_DIR) + "/example.dat";

// Callback installed with OML_FPSet: it prints its argument inside a div straight to the output
// stream and returns 0, so its markup reaches the page unescaped, and the charset test shows its
// bytes also skip the charset filter.
int WriteHeaderBar(OML_HANDLE *, FILE *out, void *arg) {
    fprintf(out, "<div id=\"bar\">%s</div>", static_cast<const char *>(arg));
    return 0;
}

using twtest::Render;

// Opens the example with the variables every case shares.
OML_HANDLE *OpenExample() {
    // The table ends at the entry with a null name. In these tests a COND value of 1 takes the IF
    // branch and 2 the ELSE branch, so $if_cont and $system start on their ELSE branches until a
    // case appends 1.
    static const OML_VAR vars[] = {
        {"$title", OML_TYPE_TEXT, "Mail", 0},       {"$if_cont", OML_TYPE_COND, nullptr, 2},
        {"$ERRORMSG", OML_TYPE_SELECT, nullptr, 0}, {"$hint", OML_TYPE_TEXT, "", 0},
        {"$system", OML_TYPE_COND, nullptr, 2},     {nullptr, 0, nullptr, 0},
    };
    OML_HANDLE *h = nullptr;
    // EXPECT rather than ASSERT, because a gtest ASSERT can only return from a void function;
    // every caller checks the returned handle for null itself.
    EXPECT_EQ(OML_Init(kExample.c_str(), OML_MODE_FILE, &h, vars), 0);
    return h;
}

TEST(Template, ExampleRendersConditionsCallbackAndEscaping) {
    OML_HANDLE *h = OpenExample();
    ASSERT_NE(h, nullptr);
    // The value holds markup and single quotes; the expected page shows them as entities, which is
    // what StrSet values get on output.
    OML_StrSet(h, "$uid", "<script>alert('x')</script>@example.com");
    OML_VarbAppend(h, "$if_cont", OML_TYPE_COND, 1);
    OML_StrSet(h, "$hint", "my \"pet\" & me");
    OML_StrSet(h, "$job_id", "\"><img src=x>");
    // $ERRORMSG is a SELECT: 14 picks the line "Please sign in again.", while 0 and 2 in the next
    // test leave that line out.
    OML_IntSet(h, "$ERRORMSG", 14);
    // RawSet keeps the tags as they are, unlike the StrSet values above.
    OML_RawSet(h, "$notice", "<b>Maintenance tonight</b>");
    OML_IntSet(h, "$count", 3);
    OML_FPSet(h, "$HEADER_FP", WriteHeaderBar, const_cast<char *>("top"));
    std::string page = Render(h);
    OML_Close(h);

    // "Welcome back." comes from $system, which this test leaves at 2, its ELSE branch.
    const char *expected =
        "<html><head><title>Mail</title></head>\n<body>\n<div id=\"bar\">top</div>\n"
        "<p>Signed in as &lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;@example.com</p>\n\n"
        "<form method=\"post\" action=\"/cgi-bin/login\">\n"
        "<p class=\"hint\">Hint: my &quot;pet&quot; &amp; me</p>\n"
        "<input type=\"hidden\" name=\"job_id\" value=\"&quot;&gt;&lt;img src=x&gt;\">\n</form>\n\n"
        "<p>Please sign in again.</p>\n<p>Welcome back.</p>\n"
        "<div class=\"notice\"><b>Maintenance tonight</b></div>\n"
        "<p>3&nbsp;items at 5$ each;  stays hidden, $5 and $( stay.</p>\n</body></html>\n";
    EXPECT_EQ(page, expected);
}

// Each case opens a fresh handle and only checks which pieces appear. Case one: $if_cont 2 gives
// the ELSE text and no form, $system 2 gives "Welcome back.", and error 0 shows no error line.
// Case two: $if_cont 1 shows the form and the empty $hint counts as false, giving "No hint.". Case
// three: hint "h" and error 14.
TEST(Template, ElseBranchesAndComparisons) {
    struct Case {
        int if_cont;
        const char *hint;
        int error;
        int system;
        std::vector<std::string> present, absent;
    };
    const Case cases[] = {
        {2, "", 0, 2, {"<p>Nothing to continue.</p>", "Welcome back."}, {"<form", "No hint.", "sign in again"}},
        {1, "", 2, 1, {"<p>No hint.</p>", "<form"}, {"Nothing to continue", "Welcome back", "sign in again"}},
        {1, "h", 14, 1, {"Hint: h", "sign in again"}, {"No hint."}},
    };
    for (const Case &c : cases) {
        OML_HANDLE *h = OpenExample();
        ASSERT_NE(h, nullptr);
        // Appending a name the table already holds changes the value the render uses.
        OML_VarbAppend(h, "$if_cont", OML_TYPE_COND, c.if_cont);
        OML_StrSet(h, "$hint", c.hint);
        OML_IntSet(h, "$ERRORMSG", c.error);
        OML_VarbAppend(h, "$system", OML_TYPE_COND, c.system);
        std::string page = Render(h);
        OML_Close(h);
        for (const std::string &s : c.present) EXPECT_NE(page.find(s), std::string::npos) << s;
        for (const std::string &s : c.absent) EXPECT_EQ(page.find(s), std::string::npos) << s;
    }
}

// Mode 0 makes the first OML_Init argument the template text itself. A COND prints as its number
// ("[1]"); with $IF_A 1 and $IF_B 2 the nested blocks give "a!b"; $n 2 passes both "!= 0" and "=
// 2"; $fmt formats to "1<2", which matches the literal, while ${fmt} prints it escaped.
TEST(Template, TextTemplatesAndSetters) {
    struct Case {
        const char *text;
        const char *expected;
    };
    const Case cases[] = {
        {"[$IF_A]", "[1]"},
        {"$[IF $IF_A]a$[IF $IF_B]b$[ELSE]!b$[ENDIF]$[ELSE]!a$[ENDIF]", "a!b"},
        {"$[IF $n != 0]n=$n$[ENDIF]$[IF $n = 2]two$[ENDIF]", "n=2two"},
        {"$[IF $fmt = 1<2]eq$[ENDIF] ${fmt}!", "eq 1&lt;2!"},
        {"[$dup]", "[abc]"},
        {"$[IF $empty]x$[ELSE]empty$[ENDIF]$[IF $nothing]y$[ENDIF]", "empty"},
        {"$[IF $adv]adv$[ENDIF]$[IF $hdr]cb$[ENDIF]", "cb"},
    };
    for (const Case &c : cases) {
        OML_HANDLE *h = nullptr;
        ASSERT_EQ(OML_Init(c.text, 0, &h, nullptr), 0) << c.text;
        OML_VarbAppend(h, "$IF_A", OML_TYPE_COND, 1);
        OML_VarbAppend(h, "$IF_B", OML_TYPE_COND, 2);
        OML_IntSet(h, "$n", 2);
        OML_StrFmtSet(h, "$fmt", "%d<%d", 1, 2);
        // StrDup keeps only the first 3 bytes, so $dup renders "abc".
        OML_StrDup(h, "$dup", "abcdef", 3);
        OML_StrSet(h, "$empty", "");
        // An empty string and a name never set both count as false, and so does a TEXT appended
        // with 0; the callback name $hdr counts as true even with a null callback.
        OML_VarbAppend(h, "$adv", OML_TYPE_TEXT, 0);
        OML_FPSet(h, "$hdr", nullptr, nullptr);
        EXPECT_EQ(Render(h), c.expected) << c.text;
        OML_Close(h);
    }
}

// A name needs "$" and at least one more character, and "-" is refused; VarbAppend refuses type
// code 3, and a null handle is refused; each case returns -1.
TEST(Template, SettersRefuseNamesWithoutDollar) {
    OML_HANDLE *h = nullptr;
    ASSERT_EQ(OML_Init("x", 0, &h, nullptr), 0);
    EXPECT_EQ(OML_StrSet(h, "uid", "a"), -1);
    EXPECT_EQ(OML_StrSet(h, "$", "a"), -1);
    EXPECT_EQ(OML_IntSet(h, "$a-b", 1), -1);
    EXPECT_EQ(OML_VarbAppend(h, "$x", 3, 1), -1);
    EXPECT_EQ(OML_StrSet(nullptr, "$a", "a"), -1);
    OML_Close(h);
}

// RootTest provides root, whose path() places files such as the error log under the test's own
// directory.
class TemplateFiles : public twtest::RootTest {};

TEST_F(TemplateFiles, MissingOrMalformedTemplateFails) {
    // h starts non-null so the next check proves that a failed OML_Init resets it to null.
    OML_HANDLE *h = reinterpret_cast<OML_HANDLE *>(1);
    EXPECT_NE(OML_Init(root.path("nope.dat").c_str(), OML_MODE_FILE, &h, nullptr), 0);
    EXPECT_EQ(h, nullptr);
    // Cases: IF without ENDIF, ENDIF without IF, a second ELSE, an IF on a word without "$", an
    // unknown directive, an unclosed bracket, a braced name with a space, and "!" before a
    // comparison.
    const char *malformed[] = {"$[IF $a]x", "x$[ENDIF]", "$[IF $a]$[ELSE]$[ELSE]$[ENDIF]", "$[IF a]x$[ENDIF]",
                               "$[LOOP]", "$[IF $a", "${bad name}", "$[IF !$a = 1]$[ENDIF]"};
    for (const char *text : malformed) {
        EXPECT_NE(OML_Init(text, 0, &h, nullptr), 0) << text;
        EXPECT_EQ(h, nullptr);
    }
    // A missing file and a bad text template both log; a text template is named "(text)" with the
    // line of the fault.
    std::string log = twtest::ReadFile(root.path("log/error.log"));
    EXPECT_NE(log.find("OML_Init: cannot read template"), std::string::npos);
    EXPECT_NE(log.find("IF without ENDIF in template (text) line 1"), std::string::npos);
    EXPECT_EQ(OML_Execute(nullptr, stdout), -1);
}

TEST_F(TemplateFiles, SiteVariablesOverrideDefaults) {
    // Lines take the form "$name=value"; the comment line and the line without "=" are skipped,
    // and the CR before the LF is dropped.
    twtest::WriteFile(root.path("etc/oml_var"),
                      "# site settings\n$IF_SEARCH=1\n$site_name=<i>Tarn</i>\r\n$ulevel=5\nnot a line\n$HEADER_FP=x\n");
    OML_HANDLE *h = nullptr;
    ASSERT_EQ(OML_Init("$[IF $IF_SEARCH]search $[ENDIF]$site_name $ulevel $HEADER_FP", 0, &h, nullptr), 0);
    OML_VarbAppend(h, "$IF_SEARCH", OML_TYPE_COND, 2);
    OML_VarbAppend(h, "$ulevel", OML_TYPE_SELECT, 1);
    OML_FPSet(h, "$HEADER_FP", WriteHeaderBar, const_cast<char *>("h"));
    // Mode 0 only adds names not yet set: $site_name appears, while $IF_SEARCH stays 2, $ulevel
    // stays 1 and the callback stays. Mode 1 overwrites, giving "search " and 5, but the callback
    // still wins over "$HEADER_FP=x". File values print unescaped.
    ASSERT_EQ(OML_VarbLoad(h, 0, root.path("etc/oml_var").c_str()), 0);
    EXPECT_EQ(Render(h), "<i>Tarn</i> 1 <div id=\"bar\">h</div>") << "mode 0 only adds";
    ASSERT_EQ(OML_VarbLoad(h, 1, root.path("etc/oml_var").c_str()), 0);
    EXPECT_EQ(Render(h), "search <i>Tarn</i> 5 <div id=\"bar\">h</div>");
    // A file that does not exist gives -1.
    EXPECT_EQ(OML_VarbLoad(h, 1, root.path("etc/oml_var.en").c_str()), -1);
    OML_Close(h);
}

TEST_F(TemplateFiles, ResponseHeaderKindsAndOncePerProcess) {
    // OML_MODE_HEADER makes Execute print the header, with the charset from DispCharsetSet, before
    // the body; the later HeaderPrint returns 1 because the header has already ended, and that
    // return becomes the status.
    auto res = RunCgi(CgiRequest{}, [] {
        OML_HANDLE *h = nullptr;
        if (OML_Init("<p>$v</p>", OML_MODE_HEADER, &h, nullptr) != 0) return 1;
        OML_StrSet(h, "$v", "ok");
        OML_DispCharsetSet(h, "big5");
        OML_Execute(h, nullptr);
        OML_Close(h);
        return OML_HeaderPrint(OML_HEADER_HTML);  // already ended: 1
    });
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.output, "Content-Type: text/html; charset=big5\nReferrer-Policy: no-referrer\n\n<p>ok</p>");

    // Each kind with its content type; with no charset set, none is appended.
    const std::pair<int, const char *> kinds[] = {
        {OML_HEADER_HTML, "text/html"},
        {OML_HEADER_HANDSET1, "text/vnd.wap.wml"},
        {OML_HEADER_HANDSET2, "application/vnd.wap.xhtml+xml"},
    };
    for (const auto &[kind, type] : kinds) {
        // "kind = kind" copies the structured binding, which a lambda cannot capture by name
        // before C++20.
        auto r = RunCgi(CgiRequest{}, [kind = kind] {
            // HeaderSet accepts a null handle; HeaderPrint(0) then prints the kind chosen and
            // returns 0.
            OML_HeaderSet(nullptr, kind);
            return OML_HeaderPrint(0);
        });
        EXPECT_EQ(r.status, 0);
        // Every kind keeps the page's URL (which may hold a session key) from
        // the sites its links lead to.
        EXPECT_EQ(r.output, std::string("Content-Type: ") + type + "\nReferrer-Policy: no-referrer\n\n");
    }
}

TEST_F(TemplateFiles, CharsetFilterConvertsTemplateTextNotCallbacks) {
    // "中文" in UTF-8, shown to a Big5 page.
    OML_HANDLE *h = nullptr;
    ASSERT_EQ(OML_Init("\xe4\xb8\xad$v|$cb", 0, &h, nullptr), 0);
    OML_StrSet(h, "$v", "\xe6\x96\x87");
    OML_FPSet(h, "$cb", WriteHeaderBar, const_cast<char *>("\xe4\xb8\xad"));
    OML_TextCharsetSet(h, "utf-8");
    OML_DispCharsetSet(h, "big5");
    OML_FilterSet(h, OML_CharsetFilter);
    EXPECT_STREQ(OML_TextCharsetGet(h), "utf-8");
    // The template bytes and $v come out converted, while the callback's div holds exactly the
    // bytes it was given.
    EXPECT_EQ(Render(h), "\xa4\xa4\xa4\xe5|<div id=\"bar\">\xe4\xb8\xad</div>");
    OML_Close(h);
}

TEST_F(TemplateFiles, UrlTableRedirectsWithEncodedValues) {
    twtest::MakeDirs(root.path("httpd/form/en"));
    // Each line holds a name, spaces or a tab, then a URL template; lines starting with "#" are
    // comments.
    twtest::WriteFile(root.path("httpd/form/en/ZELURL.dat"),
                      "# redirects\nhome  $proto://$homesrv/cgi-bin/start?uid=$uid&magic=$magic\n"
                      "inbox\t/cgi-bin/list?folder=$folder\n");
    root.WriteConf("MYHOSTNAME=mail.example.com\n");
    auto res = RunCgi(CgiRequest{}, [&] {
        session_init();
        OML_HANDLE *h = nullptr;
        // URLInit picks the line named "home" from the table.
        if (OML_URLInit(root.path("httpd/form/en/ZELURL.dat").c_str(), "home", 0, &h, 0) != 0) return 1;
        OML_StrSet(h, "$proto", "https");
        OML_StrSet(h, "$homesrv", "mail.example.com");
        // Values in the URL are percent-encoded: "&" becomes %26, "=" %3D, "@" %40, CR LF %0D%0A,
        // ":" %3A and a space %20, so the line break never starts a new header; the literal
        // "&magic=" of the template is kept.
        OML_StrSet(h, "$uid", "a&b=c@x.org\r\nSet-Cookie: k=v");
        OML_IntSet(h, "$magic", 77);
        OML_Execute(h, nullptr);
        OML_Close(h);
        return 0;
    });
    EXPECT_EQ(res.output,
              "Location: https://mail.example.com/cgi-bin/start?uid=a%26b%3Dc%40x.org%0D%0ASet-Cookie%3A%20k%3Dv"
              "&magic=77\n\n");

    // URLGo reads the table from session.form_dir; $folder is never set and renders empty.
    auto go = RunCgi(CgiRequest{}, [&] {
        snprintf(session.form_dir, sizeof session.form_dir, "%s", root.path("httpd/form/en").c_str());
        return MCGI_URLGo("inbox", 0);
    });
    EXPECT_EQ(go.status, 0);
    EXPECT_EQ(go.output, "Location: /cgi-bin/list?folder=\n\n");

    auto missing = RunCgi(CgiRequest{}, [&] {
        snprintf(session.form_dir, sizeof session.form_dir, "%s", root.path("httpd/form/en").c_str());
        // A missing name prints the "Missing System URL." page; the status of 1, where the lambda
        // would return 0, shows that the call ended the child itself.
        MCGI_URLGo("nowhere", 4 | 8);
        return 0;
    });
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.output, "Content-Type: text/html\nReferrer-Policy: no-referrer\n\nMissing System URL.");
}

}  // namespace
