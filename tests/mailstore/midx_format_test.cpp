// Byte layout of index files and message IDs.
#include <fcntl.h>
#include <unistd.h>

#include "midx_test_util.h"
#include "tw_test.h"

namespace {

using midxtest::I32;
using midxtest::Rec;
using midxtest::U32;

// Each test gets a fresh write handle on the same folder path, opened in SetUp and closed in
// TearDown, so the layout checks start from an empty file.
class MidxFormat : public twtest::RootTest {
protected:
    std::string path = root.path("usr/inbox.DIR");
    MIDX_HANDLE h;
    void SetUp() override { ASSERT_EQ(MIDX_Open(&h, path.c_str(), MIDX_MODE_WRITE), 0); }
    void TearDown() override { MIDX_Close(&h); }
};

TEST_F(MidxFormat, FirstPutsWriteHeaderMetadataAndRecordAtFixedOffsets) {
    MIDX_REC a = Rec("m0000000001", 1000, 0x80 | 0x1, 1234);
    ASSERT_EQ(MIDX_RecPut(&h, &a), 0);
    EXPECT_EQ(a.index, 0);
    // The caller's record is changed: bit 26 (0x04000000) is ORed into the passed 0x81, giving
    // 0x04000081.
    EXPECT_EQ(a.flags, 0x04000081u) << "put adds the in-use bit in place";
    std::string f = twtest::ReadFile(path);
    // The file is one 16384-byte block header followed by a single 296-byte record; slots after
    // the last one are not written ahead of time.
    ASSERT_EQ(f.size(), 16384u + 296u);
    EXPECT_EQ(U32(f, 0), 1u);
    EXPECT_EQ(I32(f, 4), 1);       // count
    EXPECT_EQ(I32(f, 8), 0);       // deleted
    EXPECT_EQ(I32(f, 12), 1234);   // size
    EXPECT_EQ(I32(f, 16), 0);      // slot hint of a new block
    // Counter k at 32 + 4k counts live records with flag bit k set, so 0x81 adds one at counters 0
    // and 7.
    EXPECT_EQ(I32(f, 32 + 4 * 0), 1);
    EXPECT_EQ(I32(f, 32 + 4 * 7), 1);
    EXPECT_EQ(I32(f, 32 + 4 * 26), 0) << "counters use the flags as passed";
    EXPECT_EQ(f.substr(20, 12), std::string(12, '\0'));
    EXPECT_EQ(f.substr(160, 96), std::string(96, '\0'));
    // A per-slot table starts at 256 with 8 bytes per slot, flags then date; 256 + 2016 * 8 =
    // 16384, where the first record begins.
    EXPECT_EQ(U32(f, 256), 0x04000081u);
    EXPECT_EQ(I32(f, 260), 1000);
    EXPECT_EQ(f.substr(264, 16384 - 264), std::string(16384 - 264, '\0'));
    // Inside a record, date is at +0, flags at +4, size at +8, the name at +16 and the slot index
    // at +292.
    EXPECT_EQ(I32(f, 16384), 1000);
    EXPECT_EQ(U32(f, 16384 + 4), 0x04000081u);
    EXPECT_EQ(I32(f, 16384 + 8), 1234);
    EXPECT_EQ(static_cast<uint8_t>(f[16384 + 15]), 7);
    EXPECT_STREQ(f.c_str() + 16384 + 16, "m0000000001");
    EXPECT_EQ(I32(f, 16384 + 292), 0);

    MIDX_REC b = Rec("m0000000002", 2000, 0x1, 10);
    ASSERT_EQ(MIDX_RecPut(&h, &b), 0);
    EXPECT_EQ(b.index, 1);
    f = twtest::ReadFile(path);
    ASSERT_EQ(f.size(), 16384u + 2 * 296u);
    EXPECT_EQ(I32(f, 4), 2);
    EXPECT_EQ(I32(f, 12), 1244);
    // Both records set bit 0, so counter 0 is now 2, and size is 1234 + 10 = 1244.
    EXPECT_EQ(I32(f, 32), 2);
    EXPECT_EQ(I32(f, 16), 0) << "put into an existing block keeps the hint";
    // Slot 1's table entry sits at 256 + 8.
    EXPECT_EQ(U32(f, 264), 0x04000001u);
    EXPECT_EQ(I32(f, 16384 + 296 + 292), 1);
}

TEST_F(MidxFormat, PutNumber2017StartsSecondBlockWithIndex2016) {
    MIDX_REC r;
    for (int i = 0; i < 2016; ++i) {
        r = Rec("n" + std::to_string(i), i, 0, 1);
        ASSERT_EQ(MIDX_RecPut(&h, &r), 0);
    }
    // 16384 + 2016 * 296 = 613120, so block 1's header starts at that offset.
    EXPECT_EQ(twtest::ReadFile(path).size(), 613120u) << "a full block ends exactly at the block size";
    r = Rec("n2016", 2016, 0x2, 5);
    ASSERT_EQ(MIDX_RecPut(&h, &r), 0);
    EXPECT_EQ(r.index, 2016);
    std::string f = twtest::ReadFile(path);
    ASSERT_EQ(f.size(), 613120u + 16384u + 296u);
    EXPECT_EQ(I32(f, 4), 2016);
    EXPECT_EQ(I32(f, 613120 + 4), 1);
    EXPECT_EQ(I32(f, 613120 + 12), 5);
    EXPECT_EQ(I32(f, 613120 + 32 + 4), 1);
    EXPECT_STREQ(f.c_str() + 613120 + 16384 + 16, "n2016");
    // MIDX_BlkNumGet reports the number of blocks, 2 here, while MIDX_MetaHdrGet below takes
    // 0-based block numbers.
    EXPECT_EQ(MIDX_BlkNumGet(&h), 2);

    // 2016 = 31 * 64 + 32, and the low digit 32 is written first as 'U', then 31 as 'T', giving
    // "UT_n2016".
    const char *id = MIDX_MsgIDGen(r.index, r.name);
    ASSERT_NE(id, nullptr);
    EXPECT_STREQ(id, "UT_n2016");
    MIDX_REC got;
    ASSERT_EQ(MIDX_RecGet(&h, id, &got), 0);
    EXPECT_EQ(got.date, 2016);
    MIDX_HDR hdr;
    ASSERT_EQ(MIDX_MetaHdrGet(&h, 1, &hdr), 0);
    EXPECT_EQ(hdr.count, 1);
    EXPECT_EQ(MIDX_MetaHdrGet(&h, 2, &hdr), MIDX_EARG);
    EXPECT_EQ(MIDX_MetaHdrGet(&h, -1, &hdr), MIDX_EARG);
}

TEST(MidxId, EncodesIndexLeastSignificantDigitFirst) {
    struct {
        int index;
        const char *name;
        const char *id;
    } cases[] = {
        {0, "a", "@_a"},          {1, "a", "$_a"},          {11, "x", "9_x"},
        {12, "x", "A_x"},         {63, "x", "z_x"},         {64, "x", "@$_x"},
        {2016, "n", "UT_n"},      {1073741823, "abcdefghij", "zzzzz_abcdefghij"},
        {-1, "a", nullptr},       {5, "", nullptr},         {5, "..", nullptr},
        {5, "a/b", nullptr},      {5, "bad\tname", nullptr}, {5, "seventeen_chars_x", nullptr},
    };
    // Each valid id must round-trip: parsing it gives back the same index and name.
    for (auto &c : cases) {
        const char *id = MIDX_MsgIDGen(c.index, c.name);
        if (!c.id) {
            EXPECT_EQ(id, nullptr) << c.index << " " << c.name;
            continue;
        }
        ASSERT_NE(id, nullptr) << c.index;
        EXPECT_STREQ(id, c.id);
        // The -9 and the short buffer make an unset index or an overlong name show up as a
        // failure.
        int index = -9;
        char name[20];
        ASSERT_EQ(MIDX_MsgIDParse(id, &index, name), 0) << id;
        EXPECT_EQ(index, c.index);
        EXPECT_STREQ(name, c.name);
    }
    // Six digits and a 10-character name no longer fit 16 characters.
    const char *id = MIDX_MsgIDGen(1073741824, "abcdefghij");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(MIDX_IsMsgIDValid(id), 0);
}

TEST(MidxId, ParsesAndValidates) {
    struct {
        const char *id;
        int rc;
        int index;
        const char *name;
    } cases[] = {
        {"$_abc", 0, 1, "abc"},
        {"abc", 0, -1, "abc"},              // no "_": looked up by name
        {"a!_x", 0, -1, "a!_x"},            // prefix outside the alphabet
        {"_abc", 0, 0, "abc"},              // empty digits decode to 0
        {"@$_a_b", 0, 64, "a_b"},           // split at the first "_"
        {"zzzzzzzzzz_ab", 0, -1, "zzzzzzzzzz_ab"},  // too large for an index: by name
        {"", -2, 0, nullptr},
        {"12345678901234567", -2, 0, nullptr},   // 17 characters
        {"ab\x01" "c", -2, 0, nullptr},
        {"@_", -2, 0, nullptr},             // empty name
        {"@_..", -2, 0, nullptr},
        {".", -2, 0, nullptr},
        {"@_a/b", -2, 0, nullptr},
        {"@_\x7f", -2, 0, nullptr},
    };
    // MIDX_MsgIDParse returns -2 for a malformed id, and index -1 means the id names a message
    // without a usable index.
    for (auto &c : cases) {
        int index = -9;
        char name[20] = "";
        EXPECT_EQ(MIDX_MsgIDParse(c.id, &index, name), c.rc) << c.id;
        // MIDX_IsMsgIDValid answers 1 exactly when MIDX_MsgIDParse succeeds.
        EXPECT_EQ(MIDX_IsMsgIDValid(c.id), c.rc == 0 ? 1 : 0) << c.id;
        if (c.rc != 0) continue;
        EXPECT_EQ(index, c.index) << c.id;
        EXPECT_STREQ(name, c.name) << c.id;
    }
    // Null output pointers are allowed, so the call only validates; a null id gives MIDX_EARG
    // rather than -2.
    EXPECT_EQ(MIDX_MsgIDParse("$_abc", nullptr, nullptr), 0);
    EXPECT_EQ(MIDX_MsgIDParse(nullptr, nullptr, nullptr), MIDX_EARG);
    EXPECT_EQ(MIDX_IsMsgIDValid(nullptr), 0);
}

}  // namespace
