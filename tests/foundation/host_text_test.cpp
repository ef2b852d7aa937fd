// The internal text toolbox: bounded copies, duplicates, ASCII lower-casing
// and dotted IPv4 text.
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "foundation/host/text.h"

namespace {

using namespace std::string_literals;

struct CopyCase {
    std::string src;
    size_t size;
    const char *want;
    bool fits;
};

// Both overloads against one table; a '#' sentinel just past `size` shows
// any write beyond the buffer.
TEST(TextTest, BoundedCopyCutsAtTheBoundaryAndTerminates) {
    const CopyCase cases[] = {
        {"hello", 16, "hello", true},
        {"hello", 6, "hello", true},  // exact fit: five bytes and the zero
        {"hello", 5, "hell", false},  // one short
        {"hello", 1, "", false},
        {"", 1, "", true},
        {"", 8, "", true},
    };
    for (const auto &c : cases) {
        for (bool view : {false, true}) {
            char buf[20];
            memset(buf, '#', sizeof buf);
            bool fits = view ? tw::CopyText(buf, c.size, std::string_view(c.src))
                             : tw::CopyText(buf, c.size, c.src.c_str());
            SCOPED_TRACE("\"" + c.src + "\" size " + std::to_string(c.size) + (view ? " view" : " pointer"));
            EXPECT_STREQ(buf, c.want);
            EXPECT_EQ(fits, c.fits);
            EXPECT_EQ(buf[c.size], '#') << "wrote past size";
        }
    }

    char untouched = '#';
    EXPECT_FALSE(tw::CopyText(&untouched, 0, "x"));
    EXPECT_FALSE(tw::CopyText(&untouched, 0, std::string_view("x")));
    EXPECT_EQ(untouched, '#');
    EXPECT_FALSE(tw::CopyText(static_cast<char *>(nullptr), 8, "x"));

    char buf[8] = "#######";
    EXPECT_TRUE(tw::CopyText(buf, sizeof buf, static_cast<const char *>(nullptr)));
    EXPECT_STREQ(buf, "") << "a null source copies as empty";
}

// A view may hold a zero byte; the copy is the C string before it, and
// "fits" speaks of that text, not of the whole view.
TEST(TextTest, ViewCopyStopsAtAnEmbeddedZero) {
    const CopyCase cases[] = {
        {"ab\0cd"s, 8, "ab", true},
        {"ab\0cd"s, 3, "ab", true},
        {"abc\0d"s, 3, "ab", false},
        {"\0abc"s, 4, "", true},
    };
    for (const auto &c : cases) {
        char buf[16];
        memset(buf, '#', sizeof buf);
        SCOPED_TRACE("size " + std::to_string(c.size));
        EXPECT_EQ(tw::CopyText(buf, c.size, std::string_view(c.src)), c.fits);
        EXPECT_STREQ(buf, c.want);
        EXPECT_EQ(buf[strlen(buf) + 1], '#') << "copied past the zero";
    }
}

TEST(TextTest, ArrayCopyTakesTheSizeFromTheArray) {
    char small[4];
    EXPECT_FALSE(tw::CopyText(small, "abcd"));
    EXPECT_STREQ(small, "abc");
    EXPECT_TRUE(tw::CopyText(small, std::string("xyz")));
    EXPECT_STREQ(small, "xyz");
}

TEST(TextTest, DuplicatesAreSeparateAndEndAtAZero) {
    const char text[] = "mail";
    char *a = tw::DupText(text);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, text);
    EXPECT_STREQ(a, "mail");
    free(a);

    struct {
        std::string src;
        const char *want;
    } cases[] = {{"", ""}, {"two words", "two words"}, {"ab\0cd"s, "ab"}};
    for (const auto &c : cases) {
        char *d = tw::DupText(std::string_view(c.src));
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d, c.want);
        free(d);
    }
    EXPECT_EQ(tw::DupText(static_cast<const char *>(nullptr)), nullptr);
}

// Only A-Z change; bytes of other scripts (here UTF-8 "Ä" and 0xFF) stay
// as they are, whatever the locale.
TEST(TextTest, LowerCaseTouchesAsciiLettersOnly) {
    struct {
        const char *src;
        const char *want;
    } cases[] = {
        {"MiXeD Case 123", "mixed case 123"},
        {"\xC3\x84Z\xFF@[`{", "\xC3\x84z\xFF@[`{"},  // '@' '[' '`' '{' border A-Z and a-z
        {"", ""},
    };
    for (const auto &c : cases) {
        char in_place[32];
        strcpy(in_place, c.src);
        tw::LowerAscii(in_place);
        EXPECT_STREQ(in_place, c.want);

        char copy[32];
        EXPECT_TRUE(tw::LowerAsciiCopy(copy, c.src));
        EXPECT_STREQ(copy, c.want);
    }

    char cut[4];
    memset(cut, '#', sizeof cut);
    EXPECT_FALSE(tw::LowerAsciiCopy(cut, "ABCDEF"));
    EXPECT_STREQ(cut, "abc");
    tw::LowerAscii(static_cast<char *>(nullptr));
}

TEST(TextTest, DottedIPv4FromNetworkOrder) {
    for (const char *text : {"0.0.0.0", "255.255.255.255", "192.0.2.1", "10.0.0.255", "1.2.3.4"}) {
        in_addr a{};
        ASSERT_EQ(inet_pton(AF_INET, text, &a), 1);
        EXPECT_EQ(tw::DottedIPv4(a.s_addr), text);
        char buf[tw::kIPv4TextSize];
        tw::FormatIPv4(a.s_addr, buf);
        EXPECT_STREQ(buf, text);
    }
}

}  // namespace
