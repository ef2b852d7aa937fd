// The process-wide settings of show_text: the filter, the marker colours
// and the configured news-search address.
#include <cstring>
#include <string>

#include "pages_fixture.h"

namespace {

using pagestest::PagesTest;

// Upper writes its result here rather than on the stack, so the pointer it returns still points at
// live memory after it returns; snprintf cuts any result longer than 63 bytes.
char g_filtered[64];

// Upper returns null on any call whose flag is not 0 or whose length is not the text's full
// length. The first expectation below therefore also checks how show_text calls its filter with
// flags 0.
char *Upper(const char *text, int len, int flag) {
    if (flag != 0 || len != static_cast<int>(strlen(text))) return nullptr;
    snprintf(g_filtered, sizeof g_filtered, "[%s]", text);
    return g_filtered;
}

char *Refuse(const char *, int, int) { return nullptr; }

char *Empty(const char *, int, int) { return const_cast<char *>(""); }

TEST_F(PagesTest, ShowFilterReplacesOrSilencesTheText) {
    show_filter = Upper;
    EXPECT_EQ(Show("a<b", 0), "[a&lt;b]");
    // Both a filter that returns null and one that returns an empty string make show_text write
    // nothing at all.
    show_filter = Refuse;
    EXPECT_EQ(Show("a<b", 0x2), "");
    show_filter = Empty;
    EXPECT_EQ(Show("a<b", 0x2), "");
    show_filter = nullptr;
    EXPECT_EQ(Capture([] { show_text(nullptr, 0x2); }), "");
    EXPECT_EQ(Show("", 0x2), "");
}

TEST_F(PagesTest, RenderingToAStreamMatchesStandardOutput) {
    const std::string text = "Hi <b>\n> quoted\nhttp://example.org/x\n";
    for (int flags : {0, SHOW_TEXT_READ, SHOW_TEXT_REPLY}) {
        char *buf = nullptr;
        size_t len = 0;
        // open_memstream updates buf and len only on flush or close, so the stream is closed
        // before buf is read. The caller frees buf.
        FILE *mem = open_memstream(&buf, &len);
        ASSERT_NE(mem, nullptr);
        std::string out = Capture([&] { show_text_to(mem, text.c_str(), flags); });
        fclose(mem);
        EXPECT_EQ(out, "") << "nothing reaches standard output";
        EXPECT_EQ(std::string(buf, len), Show(text, flags)) << flags;
        free(buf);
    }
    show_text_to(nullptr, "x", 0);  // no stream: nothing written, no crash
}

TEST_F(PagesTest, MarkColoursAndNewsAddressAreTheConfiguredOnes) {
    // The literal is split after \x02 because "\x02a" would be read as one hex escape.
    const std::string text = "\x01hi\x04 \x02" "a&b c\x03";
    EXPECT_EQ(Show(text, 0),
              "<font color=\"darkgreen\">hi</font> <a href=\"" TW_NEWS_SEARCH_URL_DEFAULT
              "a%26b%20c\"><font color=\"red\">a&b c</font></a>");

    twtest::WriteFile(root.path("etc/roduva.conf"), "NEWS_SEARCH_URL=https://search.example.test/news?q=\n");
    static const char term[] = "blue", high[] = "yellow";
    // The second argument colours the \x01…\x04 span and the first the \x02…\x03 span. The news
    // address comes from roduva.conf as written just above.
    mark_setup(term, high);
    EXPECT_EQ(Show(text, 0), "<font color=\"yellow\">hi</font> <a href=\"https://search.example.test/news?q="
                             "a%26b%20c\"><font color=\"blue\">a&b c</font></a>");
    // mark_init brings back the default darkgreen colour.
    mark_init();
    EXPECT_EQ(Show("\x01x\x04", 0), "<font color=\"darkgreen\">x</font>");
}

}  // namespace
