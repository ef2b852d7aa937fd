// Encodings: MD5 digests, Base64, quoted-printable, CR LF folding and the
// crypt salt alphabet.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarnwick_foundation.h"

namespace {

// MD5Data writes 32 hex characters plus a terminator into the 33-byte buffer; a null return is
// turned into the text "null", so a failed digest shows up as a readable mismatch instead of being
// used as a string.
std::string Md5(const std::string &s) {
    char out[33];
    return MD5Data(s.data(), s.size(), out, 0) ? std::string(out) : std::string("null");
}

TEST(Md5Test, ReferenceSuite) {
    struct {
        const char *in;
        const char *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases) EXPECT_EQ(Md5(c.in), c.digest) << '"' << c.in << '"';
}

// MD5 pads each message with one 0x80 byte and an 8-byte length to a multiple of 64 bytes. 55
// bytes plus 1 plus 8 fills exactly one block, while 56 needs a second one, so these lengths cover
// both sides of each block edge.
TEST(Md5Test, PaddingBoundariesAndBinaryData) {
    // Lengths around the 56- and 64-byte padding boundaries, checked against
    // digests computed independently.
    struct {
        size_t len;
        const char *digest;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},
        {56, "3b0c8ac703f828b04c6c197006d17218"},
        {57, "652b906d60af96844ebd21b674f35e93"},
        {63, "b06521f39153d618550606be297466d5"},
        {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},
    };
    for (const auto &c : cases) EXPECT_EQ(Md5(std::string(c.len, 'a')), c.digest) << c.len;
    // The explicit length of 4 keeps the leading NUL byte, which a plain C-string constructor
    // would stop at.
    std::string binary("\0\xff\x80\x01", 4);
    EXPECT_EQ(Md5(binary), "07c9943760f82725398c2a77dd39b92f");
    char out[33];
    // A null source with a non-zero length must give a null result rather than reading anything.
    EXPECT_EQ(MD5Data(nullptr, 3, out, 0), nullptr);
}

// ---------------------------------------------------------------- Base64

std::string Enc(const std::string &s) {
    // The buffer holds 2n+8 bytes, which is more than the 4 output characters per 3 input bytes
    // plus a terminator (n=1 needs 5 and gets 10), so a failure here comes from the encoder itself
    // and never from lack of room.
    std::vector<char> out(s.size() * 2 + 8);
    int n = MTX_Base64Enc(s.data(), s.size(), out.data(), out.size());
    return n < 0 ? "<fail>" : std::string(out.data(), static_cast<size_t>(n));
}

// Decoded text, or "<fail>".
std::string Dec(const std::string &s, size_t room = 256) {
    // One guard byte '#' sits past the room the decoder is told about; if that byte has changed
    // afterwards, the decoder wrote beyond its limit even though it returned success.
    std::vector<char> out(room + 1, '#');
    int n = MTX_Base64Dec(s.data(), s.size(), out.data(), room);
    if (n < 0) return "<fail>";
    EXPECT_EQ(out[room], '#') << "wrote past the buffer";
    return std::string(out.data(), static_cast<size_t>(n));
}

TEST(Base64Test, KnownVectors) {
    struct {
        const char *plain, *coded;
    } cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
        {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/"},
    };
    // Each vector is checked in both directions; the last one produces the two top alphabet
    // characters '+' and '/'.
    for (const auto &c : cases) {
        EXPECT_EQ(Enc(c.plain), c.coded) << c.plain;
        EXPECT_EQ(Dec(c.coded), c.plain) << c.coded;
    }
}

TEST(Base64Test, RoundTripsEveryByteAndLength) {
    for (size_t len = 0; len < 300; ++len) {
        std::string s(len, '\0');
        // The byte pattern depends on both the position and the length, so each length produces
        // different data (len 2 gives bytes 2 and 133), and over all lengths every byte value
        // occurs.
        for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>((i * 131 + len) & 0xff);
        std::string coded = Enc(s);
        // Padded output is always a whole number of 4-character groups: len 4 gives (6/3)*4 = 8.
        ASSERT_EQ(coded.size(), (len + 2) / 3 * 4);
        // Passing room equal to len checks that an exact fit is accepted.
        ASSERT_EQ(Dec(coded, len), s) << "length " << len;
    }
}

TEST(Base64Test, MalformedInputIsRefused) {
    const char *bad[] = {
        "Zg",         // incomplete group
        "Zg=",        // incomplete padding
        "Z===",       // padding too early
        "=Zg=",       // padding first
        "Zg==Zg==",   // data after padding
        "Zm9v=",      // stray padding
        "Zm=v",       // padding inside a group
        "Zm9v!A==",   // character outside the alphabet
        "Zm9v-_==",   // URL-safe alphabet is not standard Base64
    };
    for (const char *b : bad) EXPECT_EQ(Dec(b), "<fail>") << b;
    // The embedded NUL lies inside the given length, so the decoder has to reject it as a
    // character rather than treat it as the end of the text.
    std::string with_nul("Zm\0v", 4);
    EXPECT_EQ(Dec(with_nul), "<fail>");
    // Blanks between characters, as in MIME bodies, are skipped.
    EXPECT_EQ(Dec("Zm9v\r\nYmFy\n"), "foobar");
    EXPECT_EQ(Dec("Zm9v YmE=\n"), "fooba");
}

TEST(Base64Test, BuffersAreNeverOverrun) {
    // Decoder: exact room works, one byte less fails without writing past.
    EXPECT_EQ(Dec("Zm9vYmFy", 6), "foobar");
    EXPECT_EQ(Dec("Zm9vYmFy", 5), "<fail>");
    EXPECT_EQ(Dec("Zm9vYg==", 4), "foob");
    EXPECT_EQ(Dec("Zm9vYg==", 3), "<fail>");
    char room[8];
    memset(room, '#', sizeof room);
    // Two bytes decode into a room of 3, so the spare third byte receives a terminator.
    ASSERT_EQ(MTX_Base64Dec("Zm8=", 4, room, 3), 2);
    EXPECT_EQ(std::string(room, 3), std::string("fo\0", 3)) << "terminated when room is left";
    // Only len bytes of the source are read.
    EXPECT_EQ(MTX_Base64Dec("Zm9vYmFy", 4, room, 3), 3);
    // Encoder: needs 4 per 3 bytes plus the terminator.
    char out[9];
    // Eight characters plus the terminator need exactly 9 bytes; with 8 bytes the encoder refuses.
    EXPECT_EQ(MTX_Base64Enc("foobar", 6, out, 9), 8);
    EXPECT_STREQ(out, "Zm9vYmFy");
    EXPECT_EQ(MTX_Base64Enc("foobar", 6, out, 8), -1);
    // "f" encodes to four characters plus a terminator, which is 5 bytes, so 4 bytes are too few.
    EXPECT_EQ(MTX_Base64Enc("f", 1, out, 4), -1);
}

// ---------------------------------------------------------------- text decoders

TEST(TextDecodeTest, QuotedPrintable) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"plain text", "plain text"},
        {"caf=C3=A9", "caf\xc3\xa9"},
        {"lower =c3=a9 hex", "lower \xc3\xa9 hex"},
        {"a=3Db", "a=b"},
        {"soft=\nbreak", "softbreak"},
        {"soft=\r\nbreak", "softbreak"},
        {"blanks after =  \nbreak", "blanks after break"},
        {"=0D=0Aline=\n=0D=0A", "\r\nline\r\n"},
        {"bad =ZZ and =4", "bad =ZZ and =4"},
        {"trailing =", "trailing "},
        {"=", ""},
        {"=4", "=4"},
        {"x=\ty", "x=\ty"},
    };
    for (const auto &c : cases) {
        std::string buf = c.in;
        // Decoding happens in place inside the string's own storage, and the std::string keeps its
        // old size, so the result is read back through c_str() up to the terminator the decoder
        // writes; the return value must equal that new length.
        int n = MTX_QPDec(buf.data());
        EXPECT_EQ(std::string(buf.c_str()), c.out) << c.in;
        EXPECT_EQ(n, static_cast<int>(strlen(c.out))) << c.in;
    }
}

// Only a CR that directly precedes an LF is removed; a lone CR, including one at the very end, is
// left as it is.
TEST(TextDecodeTest, Dos2Unix) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"lone\rcr", "lone\rcr"},
        {"\r\r\n", "\r\n"},
        {"end\r", "end\r"},
        {"", ""},
    };
    for (const auto &c : cases) {
        std::string buf = c.in;
        EXPECT_EQ(MTX_Dos2Unix(buf.data()), static_cast<int>(strlen(c.out))) << c.in;
        EXPECT_EQ(std::string(buf.c_str()), c.out);
    }
}

// to64 emits the lowest 6 bits first. From the cases, 0 maps to '.', 1 to '/', 12 to 'A', 38 to
// 'a' and 63 to 'z'. For 12 + 64*38 the digits are 12, then 38, then 0, giving "Aa.".
TEST(TextDecodeTest, CryptAlphabet) {
    struct {
        unsigned long value;
        int n;
        const char *out;
    } cases[] = {
        {0, 2, ".."},
        {1, 1, "/"},
        {63, 1, "z"},
        {64, 2, "./"},
        {12 + 64 * 38, 3, "Aa."},
        {0xffffffffUL, 6, "zzzzz1"},
    };
    for (const auto &c : cases) {
        char out[16];
        memset(out, '#', sizeof out);
        to64(out, c.value, c.n);
        EXPECT_EQ(std::string(out, static_cast<size_t>(c.n)), c.out) << c.value;
        // The guard byte must still be '#', which shows that no terminator is written after the n
        // characters.
        EXPECT_EQ(out[c.n], '#') << "to64 writes exactly n characters";
    }
}

}  // namespace
