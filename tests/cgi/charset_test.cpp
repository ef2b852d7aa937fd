// Character sets: copies and searches that keep multi-byte characters
// whole, conversions between Big5, UTF-8, Latin and Japanese sets, numeric
// character references, the page text converter and the stable sort.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tw_test.h"

namespace {

// "中文" in each encoding, and "é".
const char kBig5[] = "\xa4\xa4\xa4\xe5";
const char kUtf8[] = "\xe4\xb8\xad\xe6\x96\x87";
const char kLatin1E[] = "caf\xe9";
const char kUtf8E[] = "caf\xc3\xa9";

TEST(Charset, BoundedCopiesNeverSplitACharacter) {
    struct Case {
        const char *src;
        size_t size;
        int opt;
        const char *expected;
    };
    const Case cases[] = {
        {"abcdef", 4, MLG_OPT_SINGLE, "abc"},
        {"a\xa4\xa4\xa4\xe5", 3, MLG_OPT_DBCS, "a"},       // would cut the second byte of 中
        {"a\xa4\xa4\xa4\xe5", 4, MLG_OPT_DBCS, "a\xa4\xa4"},
        {"a\xe4\xb8\xad", 4, MLG_OPT_UTF8, "a"},
        {"a\xe4\xb8\xad", 5, MLG_OPT_UTF8, "a\xe4\xb8\xad"},
        {"\x82\xa0\xb1x", 3, MLG_OPT_SJIS, "\x82\xa0"},     // あ then half-width kana (one byte)
        {"\x82\xa0\xb1x", 4, MLG_OPT_SJIS, "\x82\xa0\xb1"},
        {"ab\xa4", 8, MLG_OPT_DBCS, "ab\xa4"},              // a lone lead byte at the end stays
        {"abc", 1, MLG_OPT_SINGLE, ""},
    };
    // MLG_NCopy takes a buffer size and terminates within it. With size 3 and "a" followed by a
    // two-byte Big5 character, only one byte is left after "a", so the whole character is dropped.
    for (const Case &c : cases) {
        char dst[16];
        memset(dst, 'Z', sizeof dst);
        MLG_NCopy(dst, c.size, c.src, c.opt);
        EXPECT_STREQ(dst, c.expected) << c.src << " size " << c.size;
        // The 'Z' fill catches any byte written at or beyond index size.
        EXPECT_EQ(dst[c.size], 'Z') << "wrote past the buffer";
        char copy[16];
        // MLG_Copy takes a byte limit of size - 1 and returns the length it copied, so it must
        // match MLG_NCopy's result.
        int n = MLG_Copy(copy, c.src, static_cast<int>(c.size - 1), c.opt);
        EXPECT_STREQ(copy, c.expected);
        EXPECT_EQ(n, static_cast<int>(strlen(c.expected)));
    }
}

TEST(Charset, PositionRolesAndSearchesRespectCharacters) {
    // "/" (0x2F) cannot be a trail byte of Big5, but "\\" (0x5C) can: 許 = B3 5C.
    const char text[] = "a\xb3\x5c/b";
    const int roles[] = {0, 1, 2, 0, 0};
    // MLG_IsHalf gives 0 for a single-byte character, 1 for a lead byte and 2 for a trail byte.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(MLG_IsHalf(text, i, MLG_OPT_DBCS), roles[i]) << i;
    EXPECT_EQ(MLG_IsHalf(text, 2, MLG_OPT_SINGLE), 0);
    // A position beyond the text gives -1.
    EXPECT_EQ(MLG_IsHalf(text, 9, MLG_OPT_DBCS), -1);

    // Matches count only at character starts. In DBCS mode the backslash inside the two-byte
    // character is skipped, but it is found at position 2 when every byte is its own character.
    EXPECT_EQ(MLG_LocStr(text, "\\", MLG_OPT_DBCS), nullptr) << "a trail byte is not a match";
    EXPECT_EQ(MLG_LocStr(text, "\\", MLG_OPT_SINGLE), text + 2);
    EXPECT_EQ(MLG_LocStr(text, "/B", MLG_OPT_DBCS), nullptr);
    // The case-insensitive search finds "/b" for "/B".
    EXPECT_EQ(MLG_LocStrCase(text, "/B", MLG_OPT_DBCS), text + 3);
    EXPECT_EQ(MLG_LocStr("x\xe4\xb8\xad", "\xb8\xad", MLG_OPT_UTF8), nullptr);
    EXPECT_EQ(MLG_LocStr(kUtf8, "\xe6\x96\x87", MLG_OPT_UTF8), kUtf8 + 3);
    // An empty needle matches at the start of the text.
    EXPECT_EQ(MLG_LocStr(text, "", MLG_OPT_DBCS), text);
}

TEST(Charset, NamesValuesAndOptions) {
    const struct {
        const char *name;
        int value;
        int opt;
    } cases[] = {
        {"big5", MLC_CS_BIG5, MLG_OPT_DBCS},       {"BIG5", MLC_CS_BIG5, MLG_OPT_DBCS},
        {"utf-8", MLC_CS_UTF8, MLG_OPT_UTF8},      {"x-sjis", MLC_CS_SJIS, MLG_OPT_SJIS},
        {"Shift_JIS", MLC_CS_SJIS, MLG_OPT_SJIS},  {"iso-8859-1", MLC_CS_ISO8859_1, MLG_OPT_SINGLE},
        {"gb2312", MLC_CS_GB2312, MLG_OPT_DBCS},   {"iso-2022-jp", MLC_CS_ISO2022JP, MLG_OPT_SINGLE},
        {"klingon", MLC_CS_NONE, MLG_OPT_SINGLE},
    };
    for (const auto &c : cases) {
        // Names match without regard to case and through aliases. An unknown name gives
        // MLC_CS_NONE, whose option is single-byte.
        EXPECT_EQ(MLC_CharsetWEncToValue(c.name), c.value) << c.name;
        EXPECT_EQ(MLG_CharsetValToOpt(c.value), c.opt) << c.name;
    }
    EXPECT_STREQ(MLC_CharsetToWEncName(MLC_CS_BIG5), "big5");
    // An unknown value gives an empty name, not null.
    EXPECT_STREQ(MLC_CharsetToWEncName(99), "");
}

TEST(Charset, ConversionsThroughIconv) {
    struct Case {
        const char *text;
        int from, to;
        const char *expected;  // null: conversion fails
    };
    const Case cases[] = {
        {kBig5, MLC_CS_BIG5, MLC_CS_UTF8, kUtf8},
        {kUtf8, MLC_CS_UTF8, MLC_CS_BIG5, kBig5},
        {kLatin1E, MLC_CS_ISO8859_1, MLC_CS_UTF8, kUtf8E},
        {kUtf8E, MLC_CS_UTF8, MLC_CS_ISO8859_1, kLatin1E},
        {kUtf8, MLC_CS_UTF8, MLC_CS_ISO8859_1, nullptr},  // not representable
        {"\xa4", MLC_CS_BIG5, MLC_CS_UTF8, nullptr},       // truncated character
    };
    for (const Case &c : cases) {
        // On success the result is a newly allocated copy, which the loop frees. The result is
        // null when a character cannot be represented or is cut short.
        char *out = MLC_Text2UEnc(c.text, c.from, c.to);
        if (!c.expected) {
            EXPECT_EQ(out, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(out, nullptr) << c.text;
        EXPECT_STREQ(out, c.expected);
        EXPECT_NE(out, c.text);
        free(out);
    }
    // Nothing to convert: the text itself comes back (callers free only copies).
    const char ascii[] = "plain";
    EXPECT_EQ(MLC_Text2UTF8(ascii, MLC_CS_BIG5), ascii);
    EXPECT_EQ(MLC_UTF82Text(kUtf8, MLC_CS_UTF8), kUtf8);
    // A round trip from Big5 to UTF-8 and back gives the original bytes; both results are copies
    // and are freed.
    char *u = MLC_Text2UTF8(kBig5, MLC_CS_BIG5);
    char *back = MLC_UTF82Text(u, MLC_CS_BIG5);
    EXPECT_STREQ(back, kBig5);
    free(u);
    free(back);
}

TEST(Charset, JapaneseKanaWideningAndJis) {
    // ｶﾞｷﾞﾊﾟｱ (half-width, Shift-JIS) -> ガギパア (full-width).
    char text[32] = "\xb6\xde\xb7\xde\xca\xdf\xb1x";
    // Widening works in place, and a half-width kana followed by its mark becomes a single
    // full-width character.
    ASSERT_EQ(MLG_JPH2F(text, sizeof text), 0);
    EXPECT_STREQ(text, "\x83\x4b\x83\x4d\x83\x70\x83\x41x");
    char small[6] = "\xb1\xb2\xb3";  // ｱｲｳ: six bytes when widened, room for two characters
    // Widening keeps only the whole characters that fit with the terminator: two of the three fit
    // in 6 bytes.
    ASSERT_EQ(MLG_JPH2F(small, sizeof small), 0);
    EXPECT_STREQ(small, "\x83\x41\x83\x43");

    char jis[32];
    // A positive return means success; -1 means the converted text with its escapes does not fit
    // in the given size.
    ASSERT_GT(MLG_JPSjis2Jis("\x82\xa0" "a", jis, sizeof jis), 0);  // あa
    EXPECT_STREQ(jis, "\x1b$B$\"\x1b(Ba");
    EXPECT_EQ(MLG_JPSjis2Jis("\x82\xa0", jis, 4), -1) << "too small";
}

TEST(Charset, NumericReferencesToUtf8) {
    char buf[64];
    int len = -1;
    EXPECT_EQ(MLC_UText2Unicode("plain & simple", buf, sizeof buf, MLC_CS_BIG5, &len), 0);
    // The answer is 0 when no numeric reference is present. It is 1 when references were turned
    // into code units in buf, with len set. Malformed "&#;" and "&#12" stay as plain text.
    ASSERT_EQ(MLC_UText2Unicode("\xa4\xa4&#25991;&#x1F600;&#;&#12", buf, sizeof buf, MLC_CS_BIG5, &len), 1);
    char *utf8 = Uni2Unicode(buf, len);
    ASSERT_NE(utf8, nullptr);
    EXPECT_STREQ(utf8, "\xe4\xb8\xad\xe6\x96\x87\xf0\x9f\x98\x80&#;&#12");
    free(utf8);
    EXPECT_EQ(MLC_UText2Unicode("&#25991;&#25991;&#25991;", buf, 4, MLC_CS_UTF8, &len), -1) << "buffer too small";
}

TEST(Charset, PageTextConverter) {
    // Mode 0 escapes the five HTML-special characters, mode 1 returns the text unchanged, and null
    // gives null.
    EXPECT_STREQ(str_convert("<a href=\"x\">&'", 0), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;");
    EXPECT_STREQ(str_convert("<b>", 1), "<b>");
    EXPECT_EQ(str_convert(nullptr, 0), nullptr);
    // A later call returns its own text, unaffected by the earlier escaped result.
    EXPECT_STREQ(str_convert("again", 0), "again");
}

struct Rec {
    int key;
    int seq;
};

int ByKey(const void *a, const void *b) {
    // Compares by key alone, so records with equal keys differ only in seq, their input order,
    // which shows stability. Keys are 0..9, so the subtraction cannot overflow.
    return static_cast<const Rec *>(a)->key - static_cast<const Rec *>(b)->key;
}

TEST(MergeSort, SortsAndKeepsEqualRecordsInOrder) {
    // Sizes 0 and 1 cover the trivial inputs; 1000 records with only ten keys give long runs of
    // equal keys.
    for (size_t n : {0u, 1u, 2u, 7u, 100u, 1000u}) {
        std::vector<Rec> recs(n);
        unsigned seed = 12345;
        for (size_t i = 0; i < n; ++i) {
            // A fixed seed with a linear congruential step makes the input identical on every run.
            seed = seed * 1103515245u + 12345u;
            recs[i] = Rec{static_cast<int>((seed >> 16) % 10), static_cast<int>(i)};
        }
        ASSERT_EQ(MLC_MergeSort(recs.data(), n, sizeof(Rec), ByKey), 0);
        for (size_t i = 1; i < n; ++i) {
            ASSERT_LE(recs[i - 1].key, recs[i].key) << n;
            if (recs[i - 1].key == recs[i].key) {
                ASSERT_LT(recs[i - 1].seq, recs[i].seq) << "not stable, n=" << n;
            }
        }
    }
    // A null base with a nonzero count fails with -1.
    EXPECT_EQ(MLC_MergeSort(nullptr, 2, sizeof(Rec), ByKey), -1);
}

}  // namespace
