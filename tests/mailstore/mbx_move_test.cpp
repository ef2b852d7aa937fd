// Deleting and moving messages: files and notes, protected messages, moves
// of one, several and all, failures that must not lose mail, the bounded
// wait for a locked destination, and the quota cache.
#include <fcntl.h>
#include <unistd.h>

#include "foundation/host/io.h"
#include "mbx_fixture.h"

namespace {

class MbxMoveTest : public mbxtest::MbxTest {
protected:
    void SetUp() override {
        MbxTest::SetUp();
        twtest::WriteFile(root.path("etc/roduva.conf"), "MAIL_SYNC=0\n");
        MakeFolder("@.work");
    }
    void QuotaCache() { twtest::WriteFile(home + "/.qcache", "123"); }
    bool HasQuotaCache() { return twtest::Exists(home + "/.qcache"); }
    std::string Log() {
        return twtest::Exists(root.path("log/error.log")) ? twtest::ReadFile(root.path("log/error.log")) : "";
    }
};

TEST_F(MbxMoveTest, DeleteRemovesRecordFileAndNoteButNotProtectedMessages) {
    MBX_HANDLE h;
    Open(&h, "@");
    std::string plain = Deliver(&h, "one"), noted = Deliver(&h, "two"), kept = Deliver(&h, "three", MIDX_FLAG_KEEP);
    ASSERT_EQ(MBX_NoteSet(&h, noted.c_str(), "note"), 0);
    MIDX_REC rp, rn;
    ASSERT_EQ(MBX_IdxGet(&h, plain.c_str(), &rp), 0);
    ASSERT_EQ(MBX_IdxGet(&h, noted.c_str(), &rn), 0);
    // A note file without the flag is not the message's: it stays.
    twtest::WriteFile(MsgFile(rp) + ".note", "stray");

    QuotaCache();
    EXPECT_EQ(MBX_MsgDel(&h, kept.c_str()), MBX_EKEEP);
    EXPECT_EQ(MBX_MsgDel(&h, plain.c_str()), 0);
    EXPECT_FALSE(HasQuotaCache());
    EXPECT_FALSE(twtest::Exists(MsgFile(rp)));
    EXPECT_TRUE(twtest::Exists(MsgFile(rp) + ".note"));
    EXPECT_EQ(MBX_MsgDel(&h, noted.c_str()), 0);
    EXPECT_FALSE(twtest::Exists(MsgFile(rn)));
    EXPECT_FALSE(twtest::Exists(MsgFile(rn) + ".note"));
    EXPECT_EQ(MBX_MsgDel(&h, plain.c_str()), MIDX_ENOTFOUND);
    EXPECT_EQ(Names("@").size(), 1u);
    MBX_Close(&h);

    Open(&h, "@", MBX_FLAG_RDONLY);
    EXPECT_EQ(MBX_MsgDel(&h, kept.c_str()), MBX_ERDONLY);
    EXPECT_EQ(MBX_MsgDelAll(&h), MBX_ERDONLY);
    MBX_Close(&h);
}

TEST_F(MbxMoveTest, DeleteAllKeepsProtectedMessagesAndRefusesUnsafeRecordNames) {
    MBX_HANDLE h;
    Open(&h, "@");
    std::string a = Deliver(&h, "a"), b = Deliver(&h, "b"), k = Deliver(&h, "k", MIDX_FLAG_KEEP);
    ASSERT_EQ(MBX_NoteSet(&h, b.c_str(), "note"), 0);
    // A record planted in the index bytes whose name climbs out of the
    // bucket to the password file (slot 3, name at record offset 16).
    Deliver(&h, "planted");
    int fd = open(Idx("@").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    char evil[20] = "../../.passwd";
    ASSERT_EQ(pwrite(fd, evil, sizeof evil, MIDX_RAW_OFFSET + 3 * MIDX_REC_SIZE + 16), 20);
    close(fd);
    MBX_Close(&h);
    Open(&h, "@");
    ASSERT_EQ(MBX_MsgDelAll(&h), 0);
    EXPECT_EQ(Names("@"), (std::set<std::string>{k.substr(k.find('_') + 1), "../../.passwd"}));
    EXPECT_TRUE(twtest::Exists(home + "/.passwd"));
    EXPECT_NE(Log().find("MBX_MsgDelAll: incorrect data(ann/@/3)"), std::string::npos);
    std::vector<std::string> files = MsgFiles();
    ASSERT_EQ(files.size(), 2u);  // the protected message's and the planted one's
    MBX_Close(&h);
}

TEST_F(MbxMoveTest, MovesOneSeveralAndAllLeavingFilesAndProtectedMessages) {
    MBX_HANDLE h;
    Open(&h, "@");
    std::vector<std::string> ids;
    for (int i = 0; i < 6; ++i) ids.push_back(Deliver(&h, "m" + std::to_string(i), i == 5 ? MIDX_FLAG_KEEP : 0));
    std::vector<std::string> before = MsgFiles();

    // One: a new ID in the destination (its index part), same name and file.
    QuotaCache();
    ASSERT_EQ(MBX_MsgMove(&h, ids[0].c_str(), "@.work"), 0);
    EXPECT_FALSE(HasQuotaCache());
    std::string name0 = ids[0].substr(ids[0].find('_') + 1);
    EXPECT_EQ(Names("@.work"), std::set<std::string>{name0});
    EXPECT_EQ(MBX_MsgMove(&h, ids[5].c_str(), "@.work"), MBX_EKEEP);
    EXPECT_EQ(MBX_MsgMove(&h, ids[0].c_str(), "@.work"), MIDX_ENOTFOUND);

    // Several: one ID is not in the source, one is protected.
    char list[4][32] = {};
    strcpy(list[0], ids[1].c_str());
    strcpy(list[1], ids[0].c_str());  // already moved
    strcpy(list[2], ids[2].c_str());
    strcpy(list[3], ids[5].c_str());  // protected, last: skipped
    int moved = -1;
    QuotaCache();
    EXPECT_EQ(MBX_MsgsMove(&h, list, 4, "@.work", &moved), 0);
    EXPECT_EQ(moved, 2);
    EXPECT_FALSE(HasQuotaCache());
    char none[1][32] = {};
    strcpy(none[0], ids[0].c_str());
    EXPECT_EQ(MBX_MsgsMove(&h, none, 1, "@.work", &moved), MIDX_ENOTFOUND);
    EXPECT_EQ(moved, 0);

    // All: the protected message stays.
    ASSERT_EQ(MBX_MsgMoveAll(&h, "@.work"), 0);
    EXPECT_EQ(Names("@").size(), 1u);
    EXPECT_EQ(Names("@.work").size(), 5u);
    EXPECT_EQ(MsgFiles(), before);  // no message file moved or lost
    MBX_Close(&h);

    // Back again through a handle on the destination.
    Open(&h, "@.work");
    ASSERT_EQ(MBX_MsgMoveAll(&h, "@"), 0);
    EXPECT_EQ(Names("@").size(), 6u);
    EXPECT_TRUE(Names("@.work").empty());
    MBX_Close(&h);
}

TEST_F(MbxMoveTest, MovesRefuseBadSourcesAndDestinationsWithoutTouchingMail) {
    MBX_HANDLE h;
    Open(&h, "@");
    std::string id = Deliver(&h, "x");
    char list[1][32] = {};
    strcpy(list[0], id.c_str());
    int moved = -1;
    struct Case {
        const char *dest;
        int rc;
    } cases[] = {
        {"@.nowhere", MBX_ENOIDX},  // a destination needs its index
        {"@/../x", MBX_ENOIDX},     // unsafe name
        {"@", 0},                   // the same folder: nothing changes
        {"", MIDX_EARG},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(MBX_MsgMove(&h, id.c_str(), c.dest), c.rc) << c.dest;
        EXPECT_EQ(MBX_MsgsMove(&h, list, 1, c.dest, &moved), c.rc) << c.dest;
        EXPECT_EQ(moved, 0);
        EXPECT_EQ(MBX_MsgMoveAll(&h, c.dest), c.rc) << c.dest;
        EXPECT_EQ(Names("@").size(), 1u) << c.dest;
    }
    EXPECT_FALSE(twtest::Exists(Idx("@.nowhere")));
    EXPECT_NE(Log().find("destination has no index (ann/@.nowhere)"), std::string::npos);
    // A default folder's index is made on demand.
    ASSERT_EQ(MBX_MsgMove(&h, id.c_str(), "@.trash"), 0);
    EXPECT_EQ(Names("@.trash").size(), 1u);
    MBX_Close(&h);

    Open(&h, "@.trash", MBX_FLAG_RDONLY);
    EXPECT_EQ(MBX_MsgMove(&h, id.c_str(), "@"), MBX_ERDONLY);
    EXPECT_EQ(MBX_MsgsMove(&h, list, 1, "@", &moved), MBX_ERDONLY);
    EXPECT_EQ(MBX_MsgMoveAll(&h, "@"), MBX_ERDONLY);
    EXPECT_EQ(MBX_MsgsMove(&h, list, 0, "@", &moved), MIDX_EARG);
    MBX_Close(&h);
}

// A put that fails must leave the source record alone, and the bulk move
// goes on with the next record: every write of the first put fails in turn.
TEST_F(MbxMoveTest, MoveAllKeepsTheSourceRecordWhosePutFailed) {
    MBX_HANDLE h;
    Open(&h, "@");
    for (int i = 0; i < 3; ++i) Deliver(&h, "m" + std::to_string(i));
    std::set<std::string> all = Names("@");
    MBX_Close(&h);
    std::string idx = Idx("@"), work = Idx("@.work");
    std::string idx0 = twtest::ReadFile(idx), work0 = twtest::ReadFile(work);
    for (long point = 1; point <= 3; ++point) {
        twtest::WriteFile(idx, idx0, 0600);
        twtest::WriteFile(work, work0, 0600);
        ASSERT_EQ(twtest::RunInChild([&] {
                      MBX_HANDLE src;
                      if (MBX_Open(&src, kUser, "@", MBX_FLAG_WRITE) != 0) return 1;
                      tw::fault::Set(point, tw::fault::kFail);
                      int rc = MBX_MsgMoveAll(&src, "@.work");
                      tw::fault::Set(0, tw::fault::kFail);
                      MBX_Close(&src);
                      return rc;
                  }),
                  0);
        std::set<std::string> in_src = Names("@"), in_dest = Names("@.work"), both;
        for (const std::string &n : in_src) EXPECT_EQ(in_dest.count(n), 0u) << "in both: " << n;
        both = in_src;
        both.insert(in_dest.begin(), in_dest.end());
        EXPECT_EQ(both, all) << "fault at point " << point;
        EXPECT_EQ(in_src.size(), 1u) << "point " << point;  // only the failed one stayed
    }
    EXPECT_NE(Log().find("MBX_MsgMoveAll:MIDX_RecPut error (ann/@.work/"), std::string::npos);
}

// Two processes moving in opposite directions each hold their source lock
// and want the other's: neither may wait for ever. A destination locked for
// longer than the bounded wait gives -1 with nothing moved.
TEST_F(MbxMoveTest, LockedDestinationGivesUpAfterABoundedWait) {
    MBX_HANDLE h;
    Open(&h, "@");
    std::string id = Deliver(&h, "x");
    twtest::Pipe ready, done;
    twtest::Child holder([&] {
        MBX_HANDLE w;
        if (MBX_Open(&w, kUser, "@.work", MBX_FLAG_WRITE) != 0) return 1;
        ready.Send();
        done.Receive();
        MBX_Close(&w);
        return 0;
    });
    ASSERT_EQ(ready.Receive(), '.');
    time_t start = time(nullptr);
    EXPECT_EQ(MBX_MsgMove(&h, id.c_str(), "@.work"), -1);
    EXPECT_LE(time(nullptr) - start, 5);
    EXPECT_NE(Log().find("destination stays locked (ann/@.work)"), std::string::npos);
    done.Send();
    EXPECT_EQ(holder.Wait(), 0);
    EXPECT_EQ(Names("@").size(), 1u);
    EXPECT_TRUE(Names("@.work").empty());
    ASSERT_EQ(MBX_MsgMove(&h, id.c_str(), "@.work"), 0);  // free again
    MBX_Close(&h);
}

// Moves into a mailbox the search module indexes, from one it does not,
// write one queue line per moved record; between two indexed mailboxes
// none.
TEST_F(MbxMoveTest, QueueLinesForMovesIntoSelectedMailboxes) {
    twtest::WriteFile(root.path("etc/search_module.conf"), "Enable = 1\r\nType = mail\r\nEMBox = @.spam\r\n");
    MakeFolder("@.spam");
    MBX_HANDLE h;
    Open(&h, "@.spam");
    std::string a = Deliver(&h, "a"), b = Deliver(&h, "b");
    std::string queue = root.path("log/index_queue.log");
    ASSERT_FALSE(twtest::Exists(queue));
    char list[2][32] = {};
    strcpy(list[0], a.c_str());
    strcpy(list[1], b.c_str());
    int moved = 0;
    ASSERT_EQ(MBX_MsgsMove(&h, list, 2, "@", &moved), 0);
    ASSERT_EQ(moved, 2);
    MBX_Close(&h);
    std::string lines = twtest::ReadFile(queue);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
    EXPECT_NE(lines.find("\tA\tann@localdomain\t@\t0\t"), std::string::npos) << lines;

    Open(&h, "@");
    ASSERT_EQ(MBX_MsgMoveAll(&h, "@.work"), 0);  // both selected: no lines
    MBX_Close(&h);
    EXPECT_EQ(twtest::ReadFile(queue), lines);
    Open(&h, "@.work");
    ASSERT_EQ(MBX_MsgMoveAll(&h, "@.spam"), 0);  // into an unselected one: none
    MBX_Close(&h);
    EXPECT_EQ(twtest::ReadFile(queue), lines);
}

}  // namespace
