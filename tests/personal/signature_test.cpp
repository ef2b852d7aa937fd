// Signatures: the slot directory and texts of ".signature" byte for byte,
// edits that move later texts without growing the file, deletion with the
// default slot, the 131,072-byte cap, and the refusals that must leave the
// file as it was.
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "personal_fixture.h"

namespace {

using twtest::ReadFile;
using twtest::WriteFile;

// Fixture that reads ".signature" two ways, raw through SlotAt and through the library through
// Text, so each test can compare the on-disk layout with what the functions return.
class SignatureTest : public twtest::PersonalTest {
protected:
    std::string File() const { return Home(".signature"); }
    // Slot i of the file: number, kind, start, end, title.
    struct Slot {
        int number, kind;
        // Absolute byte offsets into the file, with end inclusive: a 14-byte text placed at 4097
        // has end 4097 + 13.
        uint32_t start, end;
        std::string title;
    };
    // Each slot is a 128-byte record at i * 128: byte 0 number, byte 1 kind, bytes 4 to 7 start,
    // bytes 8 to 11 end, and the title as a zero-terminated string from byte 12. The whole file is
    // reread on each call, so it sees every write made since.
    Slot SlotAt(int i) const {
        std::string b = ReadFile(File());
        const char *p = b.data() + i * 128;
        // Builds the value from little-endian bytes whatever the host order: the bytes 01 10 00 00
        // give 0x1001 = 4097.
        auto le = [](const char *q) {
            return uint32_t(uint8_t(q[0])) | uint32_t(uint8_t(q[1])) << 8 | uint32_t(uint8_t(q[2])) << 16 |
                   uint32_t(uint8_t(q[3])) << 24;
        };
        return {uint8_t(p[0]), uint8_t(p[1]), le(p + 4), le(p + 8), std::string(p + 12)};
    }
    std::string Text(int slot) {
        char *t = user_getsignature2(kUser, slot);
        std::string s = t ? t : "<none>";
        free(t);
        return s;
    }
};

TEST_F(SignatureTest, SlotsAndTextsOnDisk) {
    ASSERT_EQ(addSignature(kUser, 1, "Work", "Regards,\nAlice"), 1);
    std::string b = ReadFile(File());
    // 32 slots of 128 bytes fill the first 4096 bytes, byte 4096 holds the default slot, and texts
    // follow with no terminators: "Regards,\nAlice" is 14 bytes.
    ASSERT_EQ(b.size(), 4097u + 14);
    EXPECT_EQ(uint8_t(b[4096]), 0xFF);
    EXPECT_EQ(getDefaultSignature(kUser), -1);
    Slot s = SlotAt(0);
    EXPECT_EQ(s.number, 0);
    EXPECT_EQ(s.kind, 1);
    EXPECT_EQ(s.start, 4097u);
    EXPECT_EQ(s.end, 4097u + 13);
    EXPECT_EQ(s.title, "Work");
    EXPECT_EQ(b.substr(4097), "Regards,\nAlice");
    EXPECT_EQ(b.substr(128, 4096 - 128), std::string(4096 - 128, '\0'));  // free slots are zero

    // The second text starts right after the first: 4097 + 14 = 4111, and "Cheers" ends at 4111 +
    // 5 = 4097 + 19.
    ASSERT_EQ(addSignature(kUser, 2, "Home", "Cheers"), 1);
    EXPECT_EQ(SlotAt(1).number, 1);
    EXPECT_EQ(SlotAt(1).start, 4097u + 14);
    EXPECT_EQ(SlotAt(1).end, 4097u + 19);

    const SIGNATURE_REC *r = getSignature(kUser, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, 2);
    EXPECT_STREQ(r->title, "Home");
    EXPECT_EQ(r->length, 6);
    EXPECT_STREQ(r->text, "Cheers");
    // Titles come back in 64-byte fields, one per slot, and an unused slot gives an empty string.
    const char *titles = user_getsignature_subject(kUser);
    ASSERT_NE(titles, nullptr);
    EXPECT_STREQ(titles, "Work");
    EXPECT_STREQ(titles + 64, "Home");
    EXPECT_STREQ(titles + 128, "");
    int slot = 0;
    // loadSignature advances slot on each call until it returns false; with two used slots it
    // stops at 2.
    while (loadSignature(kUser, &slot)) {
    }
    EXPECT_EQ(slot, 2);
}

TEST_F(SignatureTest, EditsMoveLaterTextsAndNeverGrowTheFile) {
    ASSERT_EQ(addSignature(kUser, 1, "a", "aaaa"), 1);
    ASSERT_EQ(addSignature(kUser, 1, "b", "bbbb"), 1);
    ASSERT_EQ(addSignature(kUser, 1, "c", "cccc"), 1);
    // Texts were at 4097, 4101 and 4105; growing slot 0 from 4 to 10 bytes pushes both later texts
    // up by six.
    ASSERT_EQ(editSignature(kUser, 0, 3, "A", "0123456789"), 1);
    EXPECT_EQ(SlotAt(0).kind, 3);
    EXPECT_EQ(SlotAt(0).title, "A");
    EXPECT_EQ(SlotAt(1).start, 4097u + 10);  // moved by six
    EXPECT_EQ(SlotAt(2).end, 4097u + 10 + 8 - 1);
    EXPECT_EQ(Text(1), "bbbb");
    EXPECT_EQ(Text(2), "cccc");
    // Shrinking and growing again: the file ends at the last text each time.
    for (const char *t : {"x", "0123456789abcdef", "yy"}) {
        ASSERT_EQ(editSignature(kUser, 1, 1, "b", t), 1);
        // For "x" the size is 4097 + 10 + 1 + 4 = 4112, so a shrink must cut the tail rather than
        // leave the old bytes behind.
        EXPECT_EQ(ReadFile(File()).size(), 4097u + 10 + strlen(t) + 4) << t;
        EXPECT_EQ(Text(1), t);
        EXPECT_EQ(Text(2), "cccc");
    }
}

TEST_F(SignatureTest, DeletingShiftsSlotsAndTheDefault) {
    struct Case {
        int def, del, want_def;
    } cases[] = {{1, 1, -1}, {2, 0, 1}, {0, 2, 0}, {-1, 0, -1}};
    for (const Case &c : cases) {
        // Each case starts from a missing file so the three texts land in slots 0 to 2.
        unlink(File().c_str());
        for (const char *t : {"one", "two", "three"}) ASSERT_EQ(addSignature(kUser, 1, t, t), 1);
        ASSERT_EQ(setDefaultSignature(kUser, c.def), 1);
        ASSERT_EQ(delSignature(kUser, c.del), 1);
        EXPECT_EQ(getDefaultSignature(kUser), c.want_def) << c.def << " " << c.del;
        EXPECT_EQ(SlotAt(2).number | SlotAt(2).kind, 0);  // the last slot is cleared
    }
    // Deleting slot 0 (the last case) makes the former slot 1 slot 0.
    EXPECT_EQ(SlotAt(0).number, 0);
    EXPECT_EQ(SlotAt(0).title, "two");
    EXPECT_EQ(SlotAt(0).start, 4097u);
    EXPECT_EQ(SlotAt(1).number, 1);
    EXPECT_EQ(Text(1), "three");
    // Texts are packed with no gap: "two" and "three" take 3 + 5 = 8 bytes after the directory.
    EXPECT_EQ(ReadFile(File()).size(), 4097u + 8);
}

TEST_F(SignatureTest, LongTextsAndTitlesAreCut) {
    std::string big(200000, 'x');
    // Index 131071 is the last byte kept under the 131,072-byte cap, so a 'y' at the end shows the
    // cut lands exactly there.
    big[131071] = 'y';
    std::string title(62, 't');
    title += "\xC3\xA9";  // a two-byte character across the 63-byte limit
    ASSERT_EQ(addSignature(kUser, 1, title.c_str(), big.c_str()), 1);
    std::string stored = Text(0);
    EXPECT_EQ(stored.size(), 131072u);
    EXPECT_EQ(stored.back(), 'y');
    // 62 bytes plus a two-byte character make 64; the 63-byte limit would split it, so the whole
    // character is dropped.
    EXPECT_EQ(SlotAt(0).title, std::string(62, 't'));
}

TEST_F(SignatureTest, RefusalsLeaveTheFileAlone) {
    ASSERT_EQ(addSignature(kUser, 1, "a", "aaaa"), 1);
    std::string before = ReadFile(File());
    EXPECT_EQ(addSignature(kUser, 0, "free", "kind 0 marks a free slot"), 0);
    EXPECT_EQ(addSignature(kUser, 256, "free", "same byte as 0"), 0);
    EXPECT_EQ(editSignature(kUser, 0, 0, "a", "x"), 0);
    EXPECT_EQ(editSignature(kUser, -1, 1, "a", "x"), 0);
    EXPECT_EQ(editSignature(kUser, 1, 1, "a", "x"), 0);  // free slot
    EXPECT_EQ(editSignature(kUser, 32, 1, "a", "x"), 0);
    EXPECT_EQ(delSignature(kUser, -1), 0);
    EXPECT_EQ(delSignature(kUser, 5), 0);
    // Out-of-range defaults give -1, while -1 itself is accepted as "no default" in the deletion
    // cases.
    EXPECT_EQ(setDefaultSignature(kUser, 32), -1);
    EXPECT_EQ(setDefaultSignature(kUser, -2), -1);
    EXPECT_EQ(getSignature(kUser, 32), nullptr);
    EXPECT_EQ(getSignature(kUser, -1), nullptr);
    EXPECT_EQ(ReadFile(File()), before);

    // One slot is already used, so this fills all SIGN_SLOTS and the next add finds none free.
    for (int i = 1; i < SIGN_SLOTS; ++i) ASSERT_EQ(addSignature(kUser, 1, "n", "n"), 1);
    before = ReadFile(File());
    // A full directory gives -1, not the 0 of a bad argument.
    EXPECT_EQ(addSignature(kUser, 1, "33rd", "x"), -1);
    EXPECT_EQ(ReadFile(File()), before);
}

TEST_F(SignatureTest, DamagedFileIsNotRewritten) {
    ASSERT_EQ(addSignature(kUser, 1, "a", "aaaa"), 1);
    std::string damaged = ReadFile(File());
    // Byte 8 is the low byte of slot 0's end, which was 4100 (0x1004); it becomes 0x107F = 4223,
    // past the 4101-byte file.
    damaged[8] = '\x7F';  // end of slot 0 far beyond the file
    WriteFile(File(), damaged, 0600);
    EXPECT_EQ(addSignature(kUser, 1, "b", "b"), 0);
    EXPECT_EQ(editSignature(kUser, 0, 1, "a", "b"), 0);
    EXPECT_EQ(delSignature(kUser, 0), 0);
    EXPECT_EQ(setDefaultSignature(kUser, 0), 0);
    EXPECT_EQ(ReadFile(File()), damaged);
    EXPECT_EQ(getSignature(kUser, 0), nullptr);
    // -2 marks a file that cannot be used, unlike the -1 of a valid file with no default; a
    // missing file gives the same -2.
    EXPECT_EQ(getDefaultSignature(kUser), -2);
    unlink(File().c_str());
    EXPECT_EQ(getDefaultSignature(kUser), -2);
    EXPECT_EQ(setDefaultSignature(kUser, 0), 0);
    EXPECT_EQ(user_getsignature_subject(kUser), nullptr);
}

TEST_F(SignatureTest, TextHoldingAZeroByteReadsUpToIt) {
    ASSERT_EQ(addSignature(kUser, 1, "a", "abcdef"), 1);
    std::string bytes = ReadFile(File());
    // Offset 4099 is the third byte of the text, so length counts only the two bytes before the
    // zero.
    bytes[4097 + 2] = '\0';  // a damaged text: "ab", zero, "def"
    WriteFile(File(), bytes, 0600);
    const SIGNATURE_REC *r = getSignature(kUser, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->length, 2);
    EXPECT_EQ(std::string(r->text, static_cast<size_t>(r->length)), "ab");
}

}  // namespace
