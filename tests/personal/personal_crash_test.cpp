// Changes to ".signature", "groupinfo", ".CATEGORY" and an entry file
// interrupted at every write point (killed, torn at a page boundary, or
// failed): each file must be the old one or the new one byte for byte, a
// failed change must say so, and a failure leaves no temporary file.
#include <functional>
#include <string>

#include "crash_points.h"
#include "personal_fixture.h"

namespace {

using twtest::CrashRun;
using twtest::KindName;

class PersonalCrash : public twtest::PersonalTest {
protected:
    // Runs op from the state setup() builds at every write point.
    void Check(const std::string &file, const std::function<void()> &setup, const std::function<int()> &op) {
        setup();
        const std::string old_file = twtest::ReadFile(file);
        const twtest::Tree before = twtest::ReadTree(root.dir());
        auto reset = [&] { twtest::RestoreTree(root.dir(), before); };
        ASSERT_EQ(twtest::RunInChild(op), 0);
        const std::string new_file = twtest::ReadFile(file);
        ASSERT_NE(new_file, old_file);
        long points = twtest::ForEachWritePoint(reset, op, [&](const CrashRun &run) {
            std::string at = file + ": " + KindName(run.kind) + " at write " + std::to_string(run.point);
            std::string now = twtest::ReadFile(file);
            ASSERT_TRUE(now == old_file || now == new_file) << at << ": " << now.size() << " bytes";
            if (run.kind == tw::fault::kFail) {
                EXPECT_EQ(run.status == 0, now == new_file) << at << ": the result tells what happened";
                for (const std::string &f : twtest::NewFiles(before, twtest::ReadTree(root.dir())))
                    EXPECT_EQ(f, "log/error.log") << at << ": a temporary file left";
            }
        });
        EXPECT_GE(points, 3) << file;
    }
};

TEST_F(PersonalCrash, EveryRewriteIsOldOrNew) {
    // Texts long enough to cross pages, so that a torn write would show.
    std::string long_text(6000, 's');
    Check(
        Home(".signature"),
        [&] {
            ASSERT_EQ(addSignature(kUser, 1, "a", long_text.c_str()), 1);
            ASSERT_EQ(addSignature(kUser, 1, "b", long_text.c_str()), 1);
        },
        [] { return editSignature(kUser, 0, 1, "a", "short") == 1 ? 0 : 1; });

    std::string members(9000, 'm');
    members += "\n";
    Check(
        Book("groupinfo"),
        [&] {
            ASSERT_EQ(GADB_addGroup(kUser, 0, "g1", members.c_str()), 1);
            ASSERT_EQ(GADB_addGroup(kUser, 0, "g2", "x\n"), 1);
        },
        [] { return GADB_delGroup(kUser, 0, "g1") == 1 ? 0 : 1; });

    Check(
        Book(".CATEGORY"),
        [] {
            ADB_CATEGORY *cats = nullptr;
            ASSERT_EQ(ADB_load_category(kUser, 0, &cats), 2);
            free(cats);
        },
        [] { return ADB_set_defcate(kUser, 0, 1) == 0 ? 0 : 1; });

    Check(
        Book("e1"),
        [] {
            ADB_ENTRY e;
            clear_entry(&e);
            strcpy(e.UFNAME, "Old");
            ASSERT_EQ(ADB_write_adbook(kUser, 0, "e1", &e), 1);
        },
        [] {
            ADB_ENTRY e;
            clear_entry(&e);
            strcpy(e.UFNAME, "New");
            return ADB_write_adbook(kUser, 0, "e1", &e) == 1 ? 0 : 1;
        });
}

}  // namespace

namespace {

// A first write that fails leaves no empty file behind: an empty
// ".CATEGORY" would stand for a book whose categories were all deleted, so
// the defaults would never come.
TEST_F(PersonalCrash, FailedFirstWritesLeaveNoEmptyFile) {
    ADB_CATEGORY *cats = nullptr;
    tw::fault::Set(1, tw::fault::kFail);
    EXPECT_EQ(ADB_load_category(kUser, 0, &cats), 0);
    EXPECT_FALSE(twtest::Exists(Book(".CATEGORY")));
    EXPECT_EQ(ADB_load_category(kUser, 0, &cats), 2);
    free(cats);

    tw::fault::Set(1, tw::fault::kFail);
    EXPECT_EQ(addSignature(kUser, 1, "a", "text"), 0);
    EXPECT_FALSE(twtest::Exists(Home(".signature")));
    EXPECT_EQ(addSignature(kUser, 1, "a", "text"), 1);
}

}  // namespace
