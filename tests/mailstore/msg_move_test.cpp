// Moving and deleting lists of messages by name: marks in the result store
// follow the messages that moved and go with those deleted, while a
// message that stayed (protected, missing) keeps its marks; one-message
// calls report why nothing happened.
#include <gtest/gtest.h>

#include "tag_test_util.h"

namespace {

// Every test starts with three messages in "@", the third delivered with MIDX_FLAG_KEEP, and each
// marked with the "work" label in the result store.
class MsgMoveTest : public tagtest::TagTest {
protected:
    void SetUp() override {
        TagTest::SetUp();
        MakeFolder("@.work");
        ASSERT_EQ(MLBL_Create(kUser, &label, Label("work")), 0);
        MBX_HANDLE h;
        Open(&h, "@");
        // Only ids[2] is protected, so it is the one message that moves and deletes leave in
        // place.
        for (int i = 0; i < 3; ++i) ids.push_back(Deliver(&h, "body " + std::to_string(i), i == 2 ? MIDX_FLAG_KEEP : 0));
        MBX_Close(&h);
        for (const std::string &id : ids) ASSERT_EQ(MRES_Mark(kUser, label, 1, Res("@", id).c_str()), 0);
    }

    // The result-store name of a message in a mailbox.
    static std::string Res(const char *mbox, const std::string &id) {
        // The index in the ID is discarded, so a result name depends only on the mailbox and the
        // message name.
        int index = 0;
        char name[64] = {};
        EXPECT_EQ(MBX_MsgIDParse(id.c_str(), &index, name), 0);
        return std::string(mbox) + "\t" + name;
    }

    // The ID a moved message has in its new mailbox.
    std::string IdIn(const char *mbox, const std::string &old_id) {
        int index = 0;
        char name[64] = {};
        MBX_MsgIDParse(old_id.c_str(), &index, name);
        MIDX_REC *list = nullptr;
        int n = 0;
        std::string out;
        MBX_IdxLoad(kUser, mbox, &list, &n);
        for (int i = 0; i < n; ++i)
            if (strcmp(list[i].name, name) == 0) out = MBX_MsgIDGen(&list[i], nullptr, 0);
        free(list);
        return out;
    }

    // out needs one 32-byte row per ID; each row is zero-filled before the ID is copied in.
    void Slots(char (*out)[32], const std::vector<std::string> &list) {
        for (size_t i = 0; i < list.size(); ++i) {
            memset(out[i], 0, 32);
            memcpy(out[i], list[i].data(), list[i].size());
        }
    }

    uint32_t label = 0;
    std::vector<std::string> ids;
};

TEST_F(MsgMoveTest, MovedMessagesCarryTheirMarksAndThoseThatStayKeepThem) {
    char list[3][32];
    Slots(list, ids);
    EXPECT_EQ(MSGS_Move(kUser, "@", "@.work", list, 3), 0);
    EXPECT_EQ(Names("@.work").size(), 2u);
    // Marks of the two moved messages are renamed to "@.work" while the protected one keeps its
    // "@" name.
    EXPECT_EQ(MarksOf(label), (std::set<std::string>{Res("@.work", ids[0]), Res("@.work", ids[1]), Res("@", ids[2])}));

    // Equal names: nothing happens.
    std::string before = twtest::ReadFile(Idx("@.work"));
    // With the same source and destination, the index file stays byte for byte the same.
    EXPECT_EQ(MSGS_Move(kUser, "@.work", "@.work", list, 1), 0);
    EXPECT_EQ(twtest::ReadFile(Idx("@.work")), before);
}

TEST_F(MsgMoveTest, SingleMovesAndDeletesReportWhyNothingHappened) {
    // Each refused single move gives its own code: MBX_EKEEP for a protected message, MBX_ENOIDX
    // for a missing destination, nonzero for an unknown ID; an empty destination also refuses a
    // protected message.
    EXPECT_EQ(MSG_Move(kUser, "@", "@.work", ids[2].c_str()), MBX_EKEEP);
    EXPECT_NE(MSG_Move(kUser, "@", "@.work", "0.nosuchmessage"), 0);
    EXPECT_EQ(MSG_Move(kUser, "@", "@.nowhere", ids[0].c_str()), MBX_ENOIDX);
    EXPECT_EQ(MSG_Move(kUser, "@", "", ids[2].c_str()), MBX_EKEEP);
    EXPECT_EQ(MarksOf(label).count(Res("@", ids[2])), 1u) << "a protected message keeps its mark";
    EXPECT_EQ(MarksOf(label).count(Res("@", ids[0])), 1u) << "a message that did not move keeps its mark";
    // Once the move succeeds, the mark follows the message to its new mailbox.
    EXPECT_EQ(MSG_Move(kUser, "@", "@.work", ids[0].c_str()), 0);
    EXPECT_EQ(MarksOf(label).count(Res("@.work", ids[0])), 1u);
}

TEST_F(MsgMoveTest, DeletingCleansTheMarksOfDeletedMessagesOnly) {
    char list[3][32];
    Slots(list, ids);
    // A null destination deletes as an empty one does, and the list form answers 0 even though
    // ids[2] stayed.
    EXPECT_EQ(MSGS_Move(kUser, "@", nullptr, list, 3), 0) << "several IDs: 0 whatever happened";
    EXPECT_EQ(Names("@").size(), 1u);
    EXPECT_EQ(MarksOf(label), (std::set<std::string>{Res("@", ids[2])}));
}

TEST_F(MsgMoveTest, DeletingMoreThanOneBatchCleansEveryMark) {
    MBX_HANDLE h;
    Open(&h, "@.work");
    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i) many.push_back(Deliver(&h, "m"));
    MBX_Close(&h);
    // Each buffer is viewed as rows of a fixed width, 32 bytes for IDs and MTAG_RES_SIZE for
    // result names.
    std::vector<char> buf(many.size() * 32);
    auto *list = reinterpret_cast<char (*)[32]>(buf.data());
    Slots(list, many);
    std::vector<char> names(many.size() * MTAG_RES_SIZE);
    auto *res = reinterpret_cast<char (*)[MTAG_RES_SIZE]>(names.data());
    for (size_t i = 0; i < many.size(); ++i) snprintf(res[i], MTAG_RES_SIZE, "%s", Res("@.work", many[i]).c_str());
    // All 300 marks are set in one call, so any mark left after the delete comes from the move,
    // not from marking.
    ASSERT_EQ(MRES_MarkArr(kUser, label, 1, res, 300), 0);
    EXPECT_EQ(MSGS_Move(kUser, "@.work", "", list, 300), 0);
    EXPECT_TRUE(Names("@.work").empty());
    // Only the three marks set in SetUp for the inbox messages should remain.
    EXPECT_EQ(MarksOf(label).size(), 3u) << "only the three marks in the inbox remain";
}

TEST_F(MsgMoveTest, MoveAllMovesOrEmptiesAllButProtectedMessages) {
    // The protected message is the only one MoveAll leaves behind, both when moving and when
    // emptying with an empty destination.
    EXPECT_EQ(MSG_MoveAll(kUser, "@", "@.work"), 0);
    EXPECT_EQ(Names("@.work").size(), 2u);
    EXPECT_EQ(MSG_MoveAll(kUser, "@.work", ""), 0);
    EXPECT_TRUE(Names("@.work").empty());
    EXPECT_EQ(Names("@").size(), 1u);
}

}  // namespace
