// Creation and repair of the folder table killed, torn or failed at every
// write: right after the fault the table is the old one or the new one
// (a creation may also leave no table or an empty one), and the next load
// brings it to exactly the table an uninterrupted run makes.
#include "crash_points.h"
#include "folders_fixture.h"

namespace foldertest {
namespace {

using twtest::CrashRun;
using twtest::KindName;

class FolderCrash : public FoldersTest {
protected:
    // Runs op at every write point from the state of the root now, with
    // `allowed` the table contents acceptable right after a fault.
    void EveryWritePoint(const std::vector<std::string> &allowed_before) {
        const twtest::Tree before = twtest::ReadTree(root.dir());
        auto reset = [&] { twtest::RestoreTree(root.dir(), before); };
        auto op = [] { return default_folders_create(kUser) == 0 ? 0 : 1; };
        ASSERT_EQ(op(), 0);
        const std::string done = twtest::ReadFile(Table());
        ASSERT_EQ(twtest::FolderTableProblems(Home()), "");
        reset();

        long points = twtest::ForEachWritePoint(reset, op, [&](const CrashRun &run) {
            std::string at = std::string(KindName(run.kind)) + " at write " + std::to_string(run.point);
            std::string now = twtest::ReadFile(Table());
            bool allowed = now == done;
            for (const std::string &a : allowed_before) allowed = allowed || now == a;
            EXPECT_TRUE(allowed) << at << ": " << now.size() << " bytes";
            ASSERT_EQ(default_folders_create(kUser), 0) << at;
            EXPECT_EQ(twtest::ReadFile(Table()), done) << at << ", after the next load";
            EXPECT_EQ(twtest::FolderTableProblems(Home()), "") << at;
        });
        EXPECT_GT(points, 0);
    }
};

TEST_F(FolderCrash, Repair) {
    auto recs = StoredDefaults();
    strcpy(recs[1].title, "Sent");
    recs[1].pwd_flag = 2;
    recs[0].next_xindex = 3;
    recs.push_back(Rec("@.01", "@.sent", "Archive"));
    recs.push_back(Rec("@.02", "", "Other"));
    recs.push_back(Rec("@.01", "", "Copy"));
    WriteTable(recs);
    EveryWritePoint({Bytes(recs)});
}

TEST_F(FolderCrash, Creation) {
    // No table yet; one killed before its rename leaves an empty file.
    EveryWritePoint({"", ""});
}

}  // namespace
}  // namespace foldertest
