// The text functions of list and search pages: the page selector, names
// made safe for URLs and files, shortened texts, bare file names, search-hit
// snippets, content identifiers and the system error page.
#include <cstring>
#include <regex>
#include <string>
#include <sys/stat.h>

#include "cgi_harness.h"
#include "foundation/host/clock.h"
#include "pages_fixture.h"

namespace {

using pagestest::PagesTest;

int Count(const std::string &s, const std::string &what) {
    int n = 0;
    // The search restarts one byte after each hit, so overlapping hits count: Count("aaa", "aa")
    // is 2.
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

// True when every "<" of s opens one of the snippet's own tags and every
// "&" starts a whole entity: nothing was cut in half.
bool WholeMarkup(const std::string &s) {
    // These are the only units the snippet may contain: its highlight tags and the four entities
    // of escaped bytes.
    static const std::regex kUnit("<font color=red>|</font>|&(lt|gt|quot|amp);");
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '<' && s[i] != '&') continue;
        std::smatch m;
        std::string rest = s.substr(i);
        // match_continuous makes the unit start exactly at i. A "<" or "&" that begins no unit
        // fails at once.
        if (!std::regex_search(rest, m, kUnit, std::regex_constants::match_continuous)) return false;
        // This jumps over the whole unit; the -1 offsets the loop's own ++i.
        i += m.length(0) - 1;
    }
    return true;
}

TEST_F(PagesTest, PrintTitleChoosesLinksListOrFieldByPageCount) {
    // A single page gets no selector.
    EXPECT_EQ(Capture([] { print_title("/l?f=a", 1, 1); }), "");
    // Up to ten pages, every page but the current one is a link, and the current one is plain
    // text. The "&" inside the URL becomes &amp;, but the appended "&PAGE=" does not.
    EXPECT_EQ(Capture([] { print_title("/l?f=a&s=1", 2, 3); }),
              "[<a href=/l?f=a&amp;s=1&PAGE=1>1</a> 2 <a href=/l?f=a&amp;s=1&PAGE=3>3</a> ]");

    std::string ten = Capture([] { print_title("/l", 4, 10); });
    EXPECT_EQ(Count(ten, "<a href=/l&PAGE="), 9);
    EXPECT_EQ(ten.find("<SELECT"), std::string::npos);

    // At eleven pages the selector turns into a SELECT list. The current page comes first as an
    // extra option and is then left out of the list, which makes 11 options in all.
    std::string eleven = Capture([] { print_title("/l", 4, 11); });
    EXPECT_EQ(eleven.find("<SELECT SIZE=1 class=\"shared\" NAME=\"PAGE\" OnChange=\"Squick(this);\" "
                          "language=\"JavaScript\"><OPTION VALUE=\"4\"> 4</OPTION>\n<OPTION VALUE=\"1\">1</OPTION>\n"),
              0u)
        << eleven;
    EXPECT_EQ(Count(eleven, "<OPTION"), 11);
    EXPECT_NE(eleven.find("</select><script"), std::string::npos);
    EXPECT_NE(eleven.find("location.href = \"/l&PAGE=\" + page;"), std::string::npos) << eleven;

    // For 101 pages the test expects a text box whose script clamps the typed page to the page
    // count.
    std::string many = Capture([] { print_title("/l", 7, 101); });
    EXPECT_EQ(many.find("<input type=\"text\" name=\"PAGE\" size=\"4\" value=\"7\" onChange=\"Squick(this);\" "
                        "language=\"JavaScript\">/101 <script"),
              0u)
        << many;
    EXPECT_NE(many.find("if (page > 101) page = 101;"), std::string::npos) << many;
    EXPECT_EQ(many.find("<OPTION"), std::string::npos);
}

TEST_F(PagesTest, PrintTitleCannotBeLedOutOfItsAttributeOrScript) {
    const char *url = "/l?q=\"><script>x('1')</script> \\";
    // The counts 3, 50 and 200 reach the link, list and text-box forms, and each form must carry
    // the URL percent-encoded.
    for (int count : {3, 50, 200}) {
        std::string out = Capture([&] { print_title(url, 1, count); });
        SCOPED_TRACE(out);
        EXPECT_EQ(out.find("<script>x"), std::string::npos);
        EXPECT_EQ(out.find("('1')"), std::string::npos);
        EXPECT_NE(out.find("/l?q=%22%3E%3Cscript%3Ex(%271%27)%3C/script%3E%20%5C"), std::string::npos);
    }
}

TEST_F(PagesTest, SafeCgistrReplacesMeaningfulBytesAndKeepsCharacters) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"a/b c", "a_b_c"},
        {"+<>%\"\\?&'#", "__________"},
        {"&#12345;x", "&#12345;x"},          // decimal reference kept whole
        {"&#x4E2d;", "&#x4E2d;"},            // hexadecimal reference
        {"&#12a;&#;&#x;", "__12a;__;__x;"},  // not references
        {"\xa4\x5c/x", "\xa4\x5c_x"},        // Big5 character ending in 0x5C
        {"\xa4/x", "\xa4_x"},                // a low byte after a high one is its own
        {"\xa4\"", "\xa4_"},
        {"a\x01\n\x7f", "a___"},
        {".", "_"},
        {"..", "__"},
        {"...", "..."},
        {"", ""},
    };
    // The returned buffer is compared at once, before the next call can reuse it.
    for (const auto &c : cases) EXPECT_STREQ(safe_cgistr(c.in), c.out) << c.in;
    EXPECT_STREQ(safe_cgistr(nullptr), "");
    // Output is capped at 511 bytes.
    EXPECT_EQ(strlen(safe_cgistr(std::string(600, 'a').c_str())), 511u);
    // A character reference that would cross the limit is left out whole.
    std::string near = std::string(505, 'a') + "&#12345;";
    // 505 bytes plus the 8-byte reference makes 513, which is over the cap, so the reference is
    // dropped whole rather than cut.
    EXPECT_EQ(std::string(safe_cgistr(near.c_str())), std::string(505, 'a'));
}

TEST_F(PagesTest, TextWrapRealCutsOnCharactersWithClampedBounds) {
    const char *twenty = "abcdefghijklmnopqrst";
    const struct {
        const char *charset;
        const char *text;
        int width;
        int dots;
        std::string out;
    } cases[] = {
        {"utf-8", twenty, 10, 3, "abcdefg..."},
        {"utf-8", twenty, 20, 3, twenty},
        {"utf-8", twenty, 5, 9, "....."},     // dots clamped to the width
        {"utf-8", twenty, 5, -4, "abcde"},    // and to 0
        {"utf-8", twenty, -1, 2, ""},         // width clamped to 0
        {"utf-8", "\xc3\xa9\xc3\xa9\xc3\xa9", 4, 1, "\xc3\xa9."},  // 3 bytes hold one é
        {"big5", "\xa4\xa4\xa4\xe5\xa4\xa4", 4, 1, "\xa4\xa4."},
    };
    for (const auto &c : cases) {
        // Where a character ends depends on the page charset, so it is set for each case.
        SetCharset(c.charset);
        EXPECT_EQ(text_wrap_real(c.text, c.width, c.dots), c.out) << c.text << " " << c.width << " " << c.dots;
    }
    SetCharset("utf-8");
    std::string long_text(400, 'x');
    // Width 300 still yields only 252 + 3 = 255 bytes, so the width is capped.
    EXPECT_EQ(std::string(text_wrap_real(long_text.c_str(), 300, 3)), std::string(252, 'x') + "...");
    EXPECT_EQ(text_wrap_real(twenty, 20, 3), twenty);  // unchanged: the caller's own text
}

TEST_F(PagesTest, TextWrapFollowsTheLanguageOption) {
    twtest::WriteFile(root.path("etc/message.en"), "MSG8=(no subject)\n");
    strcpy(Preference.language, "en");
    // An empty or null text gives MSG8 from the message file.
    EXPECT_STREQ(text_wrap("", 5, 2), "(no subject)");
    EXPECT_STREQ(text_wrap(nullptr, 5, 2), "(no subject)");
    // With lang_options 0 the text comes back unshortened, and with 1 it is cut to 3 characters
    // plus 2 dots.
    Preference.lang_options = 0;
    EXPECT_STREQ(text_wrap("abcdefgh", 5, 2), "abcdefgh");
    Preference.lang_options = 1;
    EXPECT_STREQ(text_wrap("abcdefgh", 5, 2), "abc..");
}

TEST_F(PagesTest, PurenameGivesTheBareFileName) {
    const struct {
        const char *charset;
        const char *in;
        const char *out;
    } cases[] = {
        {"utf-8", "http://h.test/dir/file.txt", "file.txt"},
        {"utf-8", "C:\\dir\\x.doc", "x.doc"},
        {"utf-8", "http://h.test/dir/", "index.html"},
        {"utf-8", "http://h.test/cgi/prog?a=1&b=/x?y", "x.html"},
        {"utf-8", "http://h.test/cgi/prog?a=1", "prog.html"},
        {"utf-8", "/a?b/c", ".html"},
        {"utf-8", "dir/..", "index.html"},
        {"utf-8", "dir/.", "index.html"},
        {"utf-8", "dir/a\x01\x1f" "b", "a__b"},
        {"big5", "dir/\xa4\x5cname", "\xa4\x5cname"},  // 0x5C inside a character
        {"big5", "dir/\xa4/x", "x"},                   // "/" after a high byte still separates
        {"shift_jis", "dir/\x81\x5cname", "\x81\x5cname"},
        {"shift_jis", "dir/\xa4\\x", "x"},             // half-width kana: one byte
        {"utf-8", "", ""},
    };
    for (const auto &c : cases) {
        // Whether 0x5C or "/" follows a lead byte depends on the charset, so it is set before each
        // case.
        SetCharset(c.charset);
        EXPECT_STREQ(purename(c.in), c.out) << c.in;
    }
    EXPECT_STREQ(purename(nullptr), "");
}

TEST_F(PagesTest, ShowmatchMarksTheMatchInItsLine) {
    const std::string text = "first line\nthe quick <brown> & \"fox\" jumps\nlast";
    const char *t = text.c_str();
    const char *m = t + text.find("brown");
    char out[128];
    // The arguments are the output buffer and its size, the match and its length, and the text's
    // start and end. The output is the match's whole line, escaped, with the match wrapped in red
    // tags.
    int n = showmatch(out, sizeof out, m, 5, t, t + text.size());
    // The copy loses its last four bytes (here the word "jumps" less "j").
    EXPECT_STREQ(out, "the quick &lt;<font color=red>brown</font>&gt; &amp; &quot;fox&quot; j");
    // The return value is the length written.
    EXPECT_EQ(n, static_cast<int>(strlen(out)));

    const struct {
        const char *match;
        int len;
        int size;
    } refused[] = {
        {m, 0, 128},                 // no match length
        {m, 5, 5},                   // out_size not larger than the match
        {t - 1, 5, 128},             // before the text
        {t + text.size(), 1, 128},   // at its end
        {t + text.size() - 2, 5, 128},  // running past it
    };
    for (const auto &r : refused) {
        // Presetting "x" shows that a refused call also empties the output.
        strcpy(out, "x");
        EXPECT_EQ(showmatch(out, r.size, r.match, r.len, t, t + text.size()), -1);
        EXPECT_STREQ(out, "");
    }
    // A match at the start of an empty line.
    const std::string blank = "a\n\nb";
    // A match on an empty line returns 0 with empty output.
    EXPECT_EQ(showmatch(out, 64, blank.c_str() + 2, 1, blank.c_str(), blank.c_str() + blank.size()), 0);
    EXPECT_STREQ(out, "");
}

TEST_F(PagesTest, ShowmatchWindowNeverCutsMarkupEntitiesOrCharacters) {
    // A long line dense with escaped bytes, the match in its middle.
    std::string line;
    // Each 9-byte chunk escapes to 24 bytes ("a&lt;&amp;&quot;&gt;b", the Big5 pair and a space),
    // so windows fall at every kind of boundary.
    for (int i = 0; i < 40; ++i) line += "a<&\">b\xa4\xa4 ";
    const std::string text = line + "HIT" + line;
    const char *t = text.c_str();
    const char *m = t + text.find("HIT");
    // Every window size from 4 to 160 must leave room for the terminating NUL and must not split
    // any unit.
    for (int size = 4; size <= 160; ++size) {
        std::vector<char> out(static_cast<size_t>(size));
        int n = showmatch(out.data(), size, m, 3, t, t + text.size());
        std::string s(out.data());
        SCOPED_TRACE(size);
        ASSERT_GE(n, 0);
        EXPECT_EQ(n, static_cast<int>(s.size()));
        EXPECT_LT(s.size(), static_cast<size_t>(size));
        EXPECT_TRUE(WholeMarkup(s)) << s;
        // The tagged hit takes 26 bytes, so any window over 30 must hold it.
        if (size > 30) {
            EXPECT_NE(s.find("<font color=red>HIT</font>"), std::string::npos) << s;
        }
        // Big5 characters stay whole: every 0xA4 comes in a pair.
        for (size_t p = s.find('\xa4'); p != std::string::npos; p = s.find('\xa4', p + 2))
            ASSERT_EQ(s[p + 1], '\xa4') << s;
    }
    // A match wider than the window keeps its tags and whole entities.
    const std::string amps = "x &&&&&&&& y";
    char small[30];
    // The eight escaped "&" take 40 bytes. In 30 bytes, only one &amp; fits inside the tags (16 +
    // 5 + 7 = 28 bytes plus NUL), while two would need 33.
    showmatch(small, sizeof small, amps.c_str() + 2, 8, amps.c_str(), amps.c_str() + amps.size());
    EXPECT_STREQ(small, "<font color=red>&amp;</font>");
}

TEST_F(PagesTest, GenCidJoinsTimeInodeAndLoginAddress) {
    std::string file = root.path("etc/attachment.bin");
    twtest::WriteFile(file, "data");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    strcpy(session.login_addr, "ann@example.test");
    // The clock is pinned so the time part is known: 0x5F5E1000 prints as "5F5E1000".
    tw::PinNowForTest(0x5F5E1000);
    char expected[128];
    snprintf(expected, sizeof expected, "5F5E1000$%Xann@example.test", static_cast<unsigned>(st.st_ino));
    EXPECT_STREQ(gen_cid(file.c_str()), expected);
    // A missing file gives null.
    EXPECT_EQ(gen_cid(root.path("etc/missing").c_str()), nullptr);
    tw::PinNowForTest(0);
}

TEST_F(PagesTest, ErrorSystemFillsTheTemplateEscapedAndExits) {
    twtest::MakeDirs(root.path("httpd/form/en"));
    twtest::WriteFile(root.path("httpd/form/en/system_error.dat"),
                      "<p>$user could not $action ($other, $$)</p>");
    auto page = twtest::RunCgi(twtest::CgiRequest{}, [&] {
        TW_FormDirSet("en");
        error_system("ann<b>", "read \"<script>\"");
        return 99;
    });
    // Status 0 rather than the lambda's 99 shows that error_system ends the process itself.
    EXPECT_EQ(page.status, 0);
    EXPECT_EQ(page.output, "Content-Type: text/html\r\n\r\n"
                           "<p>ann&lt;b&gt; could not read &quot;&lt;script&gt;&quot; (other, )</p>");

    auto nulls = twtest::RunCgi(twtest::CgiRequest{}, [&] {
        TW_FormDirSet("en");
        // Null values fill in as empty text.
        error_system(nullptr, nullptr);
        return 99;
    });
    EXPECT_EQ(nulls.output, "Content-Type: text/html\r\n\r\n<p> could not  (other, )</p>");

    auto missing = twtest::RunCgi(twtest::CgiRequest{}, [&] {
        // With no form for "de", the fixed fallback text is shown and the process exits with
        // status 1.
        TW_FormDirSet("de");
        error_system("ann", "read");
        return 99;
    });
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.output, "Content-Type: text/html\r\n\r\nMissing System Files.\n");
}

}  // namespace
