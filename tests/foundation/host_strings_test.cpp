// String helpers, address parts and memory streams.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tarnwick_foundation.h"

namespace {

// Each case starts from a 20-byte buffer filled with '#', and buf[size] must still be '#'
// afterwards. The copy keeps at most size-1 bytes plus the zero, so "hello" with size 5 gives
// "hell". MSTR_NCopy also stops after n bytes: with size 3 and n 4, the size limit wins and the
// result is "he".
TEST(StringsTest, BoundedCopiesAlwaysTerminate) {
    struct {
        const char *src;
        size_t size;
        size_t n;  // (size_t)-1: MSTR_Copy
        const char *want;
    } cases[] = {
        {"hello", 16, static_cast<size_t>(-1), "hello"},
        {"hello", 6, static_cast<size_t>(-1), "hello"},
        {"hello", 5, static_cast<size_t>(-1), "hell"},
        {"hello", 1, static_cast<size_t>(-1), ""},
        {nullptr, 8, static_cast<size_t>(-1), ""},
        {"hello", 16, 3, "hel"},
        {"hello", 3, 4, "he"},
        {"hi", 16, 10, "hi"},
        {"hello", 16, 0, ""},
    };
    for (const auto &c : cases) {
        char buf[20];
        memset(buf, '#', sizeof buf);
        char *r = c.n == static_cast<size_t>(-1) ? MSTR_Copy(buf, c.size, c.src) : MSTR_NCopy(buf, c.size, c.src, c.n);
        EXPECT_EQ(r, buf);
        EXPECT_STREQ(buf, c.want) << (c.src ? c.src : "(null)") << " size " << c.size << " n " << c.n;
        EXPECT_EQ(buf[c.size], '#') << "wrote past size";
    }
    // With size 0 not even the terminating zero is written.
    char untouched = '#';
    MSTR_Copy(&untouched, 0, "x");
    EXPECT_EQ(untouched, '#');
}

TEST(StringsTest, CaseFoldingAndComparison) {
    char text[] = "MiXeD 123 \xc4Z";
    char copy[sizeof text];
    // Given a destination, the lowered text goes there and the source is left as it was; the
    // non-ASCII byte passes through unchanged.
    EXPECT_STREQ(MSTR_ToLower(text, copy), "mixed 123 \xc4z") << "ASCII letters only";
    EXPECT_STREQ(text, "MiXeD 123 \xc4Z") << "copy form leaves the source";
    // A null destination lowers the source in place and returns the source pointer.
    EXPECT_EQ(MSTR_ToLower(text, nullptr), text);
    EXPECT_STREQ(text, "mixed 123 \xc4z");

    struct {
        const char *a, *b;
        int cmp, casecmp;  // signs
    } cases[] = {
        {"abc", "abc", 0, 0},     {"abc", "ABC", 1, 0},  {"abc", "abd", -1, -1},
        {"ab", "abc", -1, -1},    {"", "", 0, 0},        {nullptr, "", 0, 0},
        {"Zeta", "alpha", -1, 1}, {"a[", "A_", 1, -1},
    };
    // Only the sign of a comparison is checked, so any result is folded to -1, 0 or 1. For "a["
    // against "A_", the case-sensitive compare sees 'a' (97) above 'A' (65) and gives 1. Ignoring
    // case, the first letters tie and '[' (91) below '_' (95) gives -1. A null string compares
    // like "".
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const auto &c : cases) {
        EXPECT_EQ(sign(MSTR_Cmp(c.a, c.b)), c.cmp) << (c.a ? c.a : "(null)") << " / " << c.b;
        EXPECT_EQ(sign(MSTR_CaseCmp(c.a, c.b)), c.casecmp) << (c.a ? c.a : "(null)") << " / " << c.b;
    }
}

TEST(StringsTest, CaseInsensitiveSearch) {
    const char *hay = "Content-Type: Text/HTML; charset=UTF-8";
    struct {
        const char *needle;
        int at;  // -1: not found
    } cases[] = {
        {"text/html", 14}, {"CHARSET", 25}, {"content", 0}, {"utf-8", 33},
        {"", 0},           {"utf-88", -1},  {"xml", -1},
    };
    for (const auto &c : cases) {
        char *r = MSTR_LocStr(hay, c.needle);
        // "Content-Type: " is 14 bytes, so the folded match of "text/html" begins at offset 14. An
        // empty needle matches at offset 0.
        EXPECT_EQ(r ? static_cast<int>(r - hay) : -1, c.at) << c.needle;
    }
    // An empty haystack has no match for a non-empty needle.
    EXPECT_EQ(MSTR_LocStr("", "a"), nullptr);
}

TEST(StringsTest, ShellPatterns) {
    struct {
        const char *pattern, *string;
        int flags;
        bool match;
    } cases[] = {
        {"mail", "mail", 0, true},
        {"MAIL", "mail", 0, false},
        {"MAIL", "mail", 1, true},
        {"m*", "mail", 0, true},
        {"*", "", 0, true},
        {"*l", "mail", 0, true},
        {"m?il", "mail", 0, true},
        {"m?il", "mil", 0, false},
        {"[a-c]x", "bx", 0, true},
        {"[!a-c]x", "bx", 0, false},
        {"[^a-c]x", "dx", 0, true},
        {"[A-C]X", "bx", 1, true},
        {"@.*", "@.sent", 0, true},
        {"@*", "@.backup/sub", 0, true},
        {"\\*", "*", 0, true},
        {"\\*", "x", 0, false},
        {"a*b*c", "axxbyyc", 0, true},
        {"a*b*c", "axxbyy", 0, false},
    };
    // A result of 0 means a match. Flag 1 ignores letter case, both '!' and '^' negate a bracket,
    // '*' also matches across '/', and a backslash makes the next character literal.
    for (const auto &c : cases)
        EXPECT_EQ(MSTR_fnmatch(c.pattern, c.string, c.flags) == 0, c.match)
            << c.pattern << " ~ " << c.string << " flags " << c.flags;
    // A null pattern never matches.
    EXPECT_NE(MSTR_fnmatch(nullptr, "x", 0), 0);
}

TEST(StringsTest, AddressParts) {
    struct {
        const char *address;
        int size;
        const char *user;
        int user_rc;
        const char *domain;
        int domain_rc;
    } cases[] = {
        {"alice@example.com", 512, "alice", 5, "example.com", 11},
        {"alice", 512, "alice", 5, "", 0},
        {"\"a@b\"@example.com", 512, "\"a@b\"", 5, "example.com", 11},  // last "@" splits
        {"@example.com", 512, "", 0, "example.com", 11},
        {"alice@", 512, "alice", 5, "", 0},
        {"alice@example.com", 6, "alice", 5, "", -1},  // a domain that does not fit is refused
        {"alice@example.com", 5, "", -1, "", -1},
        {"alice@example.com", 12, "alice", 5, "example.com", 11},
    };
    for (const auto &c : cases) {
        char buf[64];
        memset(buf, '#', sizeof buf);
        // The return value is the length of the copied part, or -1 with an empty buffer when the
        // part plus its zero do not fit. "example.com" is 11 bytes, so it needs size 12; at size 6
        // only the user part fits.
        EXPECT_EQ(MEML_IDGet(c.address, buf, c.size, 0), c.user_rc) << c.address;
        EXPECT_STREQ(buf, c.user) << c.address;
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(MEML_DomainGet(c.address, buf, c.size, 0), c.domain_rc) << c.address;
        EXPECT_STREQ(buf, c.domain) << c.address;
    }
}

TEST(MemStreamTest, ReadsLinesLikeFgets) {
    const char text[] = "first\nsecond line\n\nlast";
    MEM_FP fp;
    MEM_FPInit(&fp, text, strlen(text));
    // An 8-byte line holds at most 7 characters, so "second line\n" is read in two calls: "second
    // " and "line\n".
    char line[8];
    const char *want[] = {"first\n", "second ", "line\n", "\n", "last"};
    for (const char *w : want) {
        ASSERT_NE(MEM_FPGets(line, sizeof line, &fp), nullptr) << w;
        EXPECT_STREQ(line, w);
    }
    // At the end every call returns null, not only the first one.
    EXPECT_EQ(MEM_FPGets(line, sizeof line, &fp), nullptr);
    EXPECT_EQ(MEM_FPGets(line, sizeof line, &fp), nullptr);

    // Only len bytes are read, even without a terminating zero in the buffer.
    const char unterminated[4] = {'a', 'b', '\n', 'c'};
    // Only 3 bytes are given, so 'c' is never read.
    MEM_FPInit(&fp, unterminated, 3);
    ASSERT_NE(MEM_FPGets(line, sizeof line, &fp), nullptr);
    EXPECT_STREQ(line, "ab\n");
    EXPECT_EQ(MEM_FPGets(line, sizeof line, &fp), nullptr);
    MEM_FPInit(&fp, text, strlen(text));
    // Size 1 leaves room for the zero alone, so no character can be read.
    EXPECT_EQ(MEM_FPGets(line, 1, &fp), nullptr) << "a one-byte line can make no progress";
}

TEST(MemStreamTest, GrowsAndHandsOverBuffer) {
    MEM_WFP *fp = MEM_WFPOpen();
    ASSERT_NE(fp, nullptr);
    std::string want;
    for (int i = 0; i < 2000; ++i) {
        // The return value is the byte count: "line " (5) plus the digits plus " text\n" (6),
        // which is digits + 11.
        EXPECT_EQ(MEM_WFPPrintf(fp, "line %d %s\n", i, "text"), static_cast<int>(std::to_string(i).size()) + 11);
        want += "line " + std::to_string(i) + " text\n";
    }
    std::string big(100000, 'x');
    big[500] = '\0';  // binary data passes through
    // The zero at index 500 does not stop the write; all 100000 bytes are counted.
    EXPECT_EQ(MEM_WFPWrite(fp, big.data(), big.size()), static_cast<int>(big.size()));
    want += big;
    size_t len = 0;
    // Closing hands over one heap buffer holding everything written and sets len. The buffer has a
    // zero after len bytes, and this test releases it with free.
    char *out = MEM_WFPClose(fp, &len);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(len, want.size());
    EXPECT_EQ(std::string(out, len), want);
    EXPECT_EQ(out[len], '\0');
    free(out);

    fp = MEM_WFPOpen();
    // A stream that got no writes still closes to a non-null empty string.
    out = MEM_WFPClose(fp, &len);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_STREQ(out, "");
    free(out);
}

}  // namespace
