// Label and mark loops killed part-way: every write of a run of label and
// mark changes is killed, torn or failed in turn, and two writers are
// killed with SIGKILL at random moments while they race. After each, once a
// writable open has repaired the files, both are the header and whole
// records, label IDs are unique and non-zero, no two marks are alike and no
// mark names a label that is gone. More rounds of the random kills:
// TW_SOAK_SECONDS or TW_SOAK_ROUNDS (scripts/soak).
#include <csignal>
#include <map>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

#include "crash_points.h"
#include "soak.h"
#include "tag_test_util.h"

namespace {

class TagCrashTest : public tagtest::TagTest {
protected:
    // What is wrong with the two files after the next writable open; empty
    // when they are well formed.
    std::string Problems() {
        MTAG_HANDLE h;
        if (MRES_Open(&h, kUser, MTAG_MODE_WRITE, MTAG_MODE_WRITE) != 0) return "writable open failed";
        MTAG_Close(&h);
        std::string out;
        std::string items = twtest::ReadFile(Items()), marks = twtest::ReadFile(Marks());
        std::string header(512, '\0');
        header[0] = 1;
        for (auto [name, file, rec] : {std::tuple{"items", &items, 2048u}, std::tuple{"marks", &marks, 1024u}}) {
            if (file->size() < 512 || (file->size() - 512) % rec) out += std::string(name) + ": size; ";
            if (file->substr(0, 512) != header) out += std::string(name) + ": header; ";
        }
        std::set<uint32_t> ids;
        for (size_t at = 512; at + 2048 <= items.size(); at += 2048) {
            uint32_t id = Le32(items, at);
            if (id == 0 || !ids.insert(id).second) out += "label ID " + std::to_string(id) + " repeated or zero; ";
            if (items[at + 8 + 511] || items[at + 520 + 1023]) out += "label text not terminated; ";
        }
        std::set<std::string> seen;
        for (size_t at = 512; at + 1024 <= marks.size(); at += 1024) {
            uint32_t tag = Le32(marks, at);
            std::string key = std::to_string(tag) + "/" + std::to_string(Le32(marks, at + 4)) + "/" +
                              std::string(marks.c_str() + at + 8);
            if (!ids.count(tag)) out += "mark of missing label " + std::to_string(tag) + "; ";
            if (!seen.insert(key).second) out += "mark repeated " + key + "; ";
        }
        return out;
    }

    // A loop of label and mark changes, as a user's session makes them.
    static int Loop(int rounds, unsigned seed) {
        std::mt19937 rng(seed);
        for (int r = 0; r < rounds; ++r) {
            uint32_t id = 0;
            std::string n = std::to_string(rng() % 6);
            MLBL_Create(kUser, &id, Label(("label " + n).c_str()));
            uint32_t some = 1 + rng() % 6;
            std::string res = "@\tm" + std::to_string(rng() % 8);
            switch (rng() % 5) {
            case 0: MLBL_Remove(kUser, some); break;
            case 1: MRES_Unmark(kUser, some, 1, res.c_str()); break;
            case 2: MRES_Rename(kUser, 1, res.c_str(), ("@.w\tm" + std::to_string(rng() % 8)).c_str()); break;
            default: MRES_Mark(kUser, some, 1, res.c_str()); break;
            }
            MRES_Mark(kUser, id ? id : some, 1, res.c_str());
        }
        return 0;
    }
};

TEST_F(TagCrashTest, EveryWriteOfLabelAndMarkChanges) {
    uint32_t a, b;
    ASSERT_EQ(MLBL_Create(kUser, &a, Label("a")), 0);
    ASSERT_EQ(MLBL_Create(kUser, &b, Label("b")), 0);
    ASSERT_EQ(MRES_Mark(kUser, a, 1, "@\tm1"), 0);
    ASSERT_EQ(MRES_Mark(kUser, b, 1, "@\tm1"), 0);
    twtest::Tree start = twtest::ReadTree(home);
    long points = twtest::ForEachWritePoint(
        [&] { twtest::RestoreTree(home, start); },
        [&] {
            uint32_t c = 0;
            char two[2][MTAG_RES_SIZE] = {"@\tm2", "@\tm3"};
            int bad = 0;
            bad |= MLBL_Create(kUser, &c, Label("c")) != 0;
            bad |= MRES_MarkArr(kUser, c, 1, two, 2) != 0;
            bad |= MLBL_Remove(kUser, b) != 0;
            bad |= MRES_Rename(kUser, 1, "@\tm1", "@.w\tm1") != 0;
            bad |= MLBL_Modify(kUser, a, Label("a2")) != 0;
            bad |= MRES_Unmark(kUser, c, 1, "@\tm2") != 0;
            bad |= MLBL_Remove(kUser, c) != 0;
            bad |= MLBL_Create(kUser, &c, Label("d")) != 0 || c != 2;  // 2 and 3 are gone
            return bad;
        },
        [&](const twtest::CrashRun &run) {
            std::string where = std::string(twtest::KindName(run.kind)) + " at " + std::to_string(run.point);
            EXPECT_EQ(Problems(), "") << where;
            // Labels still there after a stop part-way can be removed, and
            // a new one gets a fresh ID.
            for (uint32_t id : Ids()) EXPECT_EQ(MLBL_Remove(kUser, id), 0) << where;
            uint32_t id = 0;
            EXPECT_EQ(MLBL_Create(kUser, &id, Label("after")), 0) << where;
            EXPECT_EQ(id, 1u) << where;
            EXPECT_EQ(Problems(), "") << where;
        });
    EXPECT_GE(points, 10);
}

// A mark made while its label is being removed: the marker waits for the
// marks lock the remover holds and only then looks the label up, so it
// finds the label gone instead of adding a mark that names nothing.
TEST_F(TagCrashTest, MarkWaitingForARemovalFindsTheLabelGone) {
    uint32_t id = 0;
    ASSERT_EQ(MLBL_Create(kUser, &id, Label("doomed")), 0);
    ASSERT_EQ(MRES_Mark(kUser, id, 1, "@\tm1"), 0);
    MTAG_HANDLE h;
    ASSERT_EQ(MRES_Open(&h, kUser, MTAG_MODE_WRITE, MTAG_MODE_WRITE), 0);
    struct stat st;
    ASSERT_EQ(stat(Marks().c_str(), &st), 0);
    twtest::Child marker([id] { return MRES_Mark(kUser, id, 1, "@\tm2"); });
    ASSERT_TRUE(twtest::WaitForLockWaiter(st.st_dev, st.st_ino));
    EXPECT_EQ(MTAG_MapDelByTag(&h, id), 0);
    EXPECT_EQ(MTAG_LblDel(&h, id), 0);
    MTAG_Close(&h);
    EXPECT_EQ(marker.Wait(), MTAG_ENOTFOUND);
    EXPECT_EQ(Problems(), "");
    EXPECT_EQ(twtest::ReadFile(Marks()).size(), 512u);
}

TEST_F(TagCrashTest, WritersKilledAtRandomMoments) {
    std::mt19937 rng(7);
    twtest::SoakLoop loop("tags", 12);
    while (loop.Next()) {
        int round = loop.round();
        twtest::Child one([round] { return Loop(400, 2 * round); });
        twtest::Child two([round] { return Loop(400, 2 * round + 1); });
        usleep(2000 + rng() % 30000);
        one.Kill(SIGKILL);
        usleep(rng() % 5000);
        two.Kill(SIGKILL);
        ASSERT_EQ(Problems(), "") << "round " << round;
    }
    EXPECT_GT(twtest::ReadFile(Items()).size(), 512u);  // the writers got somewhere
}

}  // namespace
