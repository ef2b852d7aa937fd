// Message operations by user and mailbox name: reading, flags, the label
// byte, notes, and moving or deleting lists of messages.
#include <gtest/gtest.h>

#include "mbx_fixture.h"

namespace {

class MsgOpsTest : public mbxtest::MbxTest {
protected:
    void SetUp() override {
        MbxTest::SetUp();
        MakeFolder("@.work");
        MBX_HANDLE h;
        Open(&h, "@");
        for (int i = 0; i < 3; ++i) ids.push_back(Deliver(&h, "body " + std::to_string(i)));
        MBX_Close(&h);
    }

    // The stored bytes of a message's record.
    MIDX_REC Rec(const char *mbox, const std::string &id) {
        MIDX_REC rec;
        memset(&rec, 0, sizeof rec);
        EXPECT_EQ(MSG_IdxGet(kUser, mbox, id.c_str(), &rec), 0) << id;
        return rec;
    }

    std::vector<std::string> ids;
};

TEST_F(MsgOpsTest, LabelIsRecordByteFourteenAndLeavesTheRestAlone) {
    MIDX_REC before = Rec("@", ids[1]);
    EXPECT_EQ(MSG_Label(kUser, "@", ids[1].c_str(), 0xA7), 0);
    MIDX_REC after = Rec("@", ids[1]);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(&after)[14], 0xA7);
    reinterpret_cast<uint8_t *>(&after)[14] = reinterpret_cast<const uint8_t *>(&before)[14];
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0) << "only byte 14 changes";
    // An ID that is not in the mailbox changes nothing and is not an error.
    std::string table = twtest::ReadFile(Idx("@"));
    EXPECT_EQ(MSG_Label(kUser, "@", "0.nosuchmessage", 3), 0);
    EXPECT_EQ(twtest::ReadFile(Idx("@")), table);
    // The list form labels every ID it finds.
    char list[3][32] = {};
    for (int i = 0; i < 3; ++i) memcpy(list[i], ids[i].data(), ids[i].size());
    EXPECT_EQ(MSGS_Label(kUser, "@", list, 3, 9), 0);
    for (const std::string &id : ids) EXPECT_EQ(Rec("@", id).misc[2], 9);
}

TEST_F(MsgOpsTest, FlagsAndNotes) {
    EXPECT_EQ(MSG_FlagSet(kUser, "@", ids[0].c_str(), MIDX_FLAG_KEEP, 0), 0);
    EXPECT_TRUE(Rec("@", ids[0]).flags & MIDX_FLAG_KEEP);
    EXPECT_EQ(MSG_FlagSet(kUser, "@", ids[0].c_str(), MIDX_FLAG_KEEP, 1), 0);
    EXPECT_FALSE(Rec("@", ids[0]).flags & MIDX_FLAG_KEEP);

    EXPECT_EQ(MSG_NoteSet(kUser, "@", ids[2].c_str(), "remember"), 0);
    char *buf = nullptr;
    int len = 0;
    ASSERT_EQ(MSG_NoteGet(kUser, "@", ids[2].c_str(), &buf, &len), 0);
    EXPECT_EQ(std::string(buf, len), "remember");
    free(buf);
    EXPECT_EQ(MSG_NoteDel(kUser, "@", ids[2].c_str()), 0);
    EXPECT_NE(MSG_NoteGet(kUser, "@", ids[2].c_str(), &buf, &len), 0);
    // The list forms answer the last ID's code.
    char list[2][32] = {};
    memcpy(list[0], ids[0].data(), ids[0].size());
    memcpy(list[1], "0.nosuchmessage", 15);
    EXPECT_NE(MSGS_NoteSet(kUser, "@", list, 2, "x"), 0);
    EXPECT_EQ(MSG_NoteGet(kUser, "@", ids[0].c_str(), &buf, &len), 0) << "the first ID still got its note";
    free(buf);
}

TEST_F(MsgOpsTest, ReadGivesMessageAndRecordOrNullsItsOutputs) {
    char *buf = nullptr;
    int len = 0;
    MIDX_REC rec;
    ASSERT_EQ(MSG_Read(kUser, "@", ids[1].c_str(), &buf, &len, &rec), 0);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(std::string(buf, len), "body 1");
    free(buf);
    EXPECT_EQ(rec.size, 6);
    char path[TW_PATH_MAX];
    ASSERT_EQ(MSG_FileGet(kUser, "@", ids[1].c_str(), path, sizeof path), 0);
    EXPECT_EQ(path, MsgFile(rec));
    char *again = nullptr;
    EXPECT_EQ(MSG_FileRead(path, &again, &len), 0);
    EXPECT_EQ(std::string(again, len), "body 1");
    free(again);
    EXPECT_EQ(MSG_FileRead((home + "/missing").c_str(), &again, &len), -1);

    // A caller that reuses its variables must not see the last message.
    MSG_Read(kUser, "@", "0.nosuchmessage", &buf, &len, &rec);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(rec.name[0], '\0');
    EXPECT_EQ(MSG_Read(kUser, "@.none", ids[0].c_str(), &buf, &len, nullptr), MBX_ENOIDX);
    EXPECT_EQ(buf, nullptr);
}

}  // namespace
