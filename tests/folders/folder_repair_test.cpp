// Putting a damaged folder table back in order: which tables count as out
// of order, what the repaired table holds (the default folders keep their
// options, nothing else is lost, x-names stay unique), and that a table in
// order is left alone.
#include <algorithm>
#include <random>

#include "folders_fixture.h"

namespace foldertest {
namespace {

using NameList = std::vector<std::string>;
const NameList kDefaultNames = {"@", "@.sent", "@.draft", "@.trash", "@.spam"};

NameList Plus(NameList v, std::initializer_list<const char *> more) {
    for (const char *m : more) v.push_back(m);
    return v;
}

TEST_F(FoldersTest, DuplicateSentIsMergedIntoTheDefaultRecord) {
    // The sent folder's record carries its translated title: the table is
    // out of order. The repaired table must hold one "@.sent" (the default
    // record), not a second folder "Sent" on the same index file.
    auto recs = StoredDefaults();
    strcpy(recs[1].title, "Sent");
    recs[1].pwd_flag = 0x01;
    recs[1].pop3_opt = 1;
    recs[1].flag = 1;
    recs[0].next_xindex = 7;
    recs[0].flag = 2;
    recs.push_back(Rec("@.01", "@.sent", "Archive"));
    WriteTable(recs);

    ASSERT_EQ(default_folders_create(kUser), 0);
    EXPECT_NE(ErrorLog().find("replace .FOLDER: alice"), std::string::npos);
    EXPECT_EQ(Names(), Plus(kDefaultNames, {"@.01"}));
    auto stored = Stored();
    EXPECT_EQ(stored[1].title, "FOLDER3") << "the key is back";
    EXPECT_EQ(stored[1].pwd_flag, 0x01u) << "password flag kept";
    EXPECT_EQ(stored[1].pop3_opt, 1u) << "POP3 option kept";
    EXPECT_EQ(stored[1].flag, 1u) << "flag kept";
    EXPECT_EQ(stored[0].next_xindex, 7u) << "next folder number kept";
    EXPECT_EQ(stored[0].flag, 2u);
    EXPECT_EQ(stored[5].parent, "@.sent") << "the child still hangs under the sent folder";
    EXPECT_EQ(twtest::FolderTableProblems(Home()), "");
    char *found = folder_find(kUser, "", "Sent");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found, "@.sent");
}

TEST_F(FoldersTest, DamagedTablesAreRepaired) {
    struct Case {
        const char *what;
        std::string bytes;
        NameList names;  // after the repair
        bool replaced = true;  // logged as a repair (an empty file is made like a new table)
    };
    auto defaults = StoredDefaults();
    auto with = [&](std::vector<FolderRecord> more) {
        auto v = defaults;
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    auto two_first = std::vector<FolderRecord>(defaults.begin(), defaults.begin() + 2);
    auto swapped = defaults;
    std::swap(swapped[2], swapped[3]);
    auto marked_backup = Rec("@.backup", "", "FOLDER4", FOLDER_KIND_DEFAULT, "FOLDER4_TITLE");
    auto marked_user = Rec("@.03", "", "Plain title", FOLDER_KIND_DEFAULT);
    const Case cases[] = {
        {"empty file left by a killed creation", "", Plus(kDefaultNames, {"@.backup"}), false},
        {"the test-support table that needs repair", twtest::OutOfOrderFolderTable(), kDefaultNames},
        {"only two records", Bytes(two_first), kDefaultNames},
        {"torn tail", Bytes(with({Rec("@.01", "", "Work")})) + std::string(100, 'z'), Plus(kDefaultNames, {"@.01"})},
        {"defaults out of order", Bytes(swapped), kDefaultNames},
        {"later record repeats a default x-name", Bytes(with({Rec("@.01", "", "A"), Rec("@.sent", "", "Old sent")})),
         Plus(kDefaultNames, {"@.01"})},
        {"user x-name repeated", Bytes(with({Rec("@.01", "", "A"), Rec("@.02", "", "B"), Rec("@.01", "", "C")})),
         Plus(kDefaultNames, {"@.01", "@.02"})},
        {"sixth record marked default", Bytes(with({marked_backup, marked_user})),
         Plus(kDefaultNames, {"@.backup", "@.03"})},
    };
    for (const char *x : {"@.01", "@.02", "@.03", "@.backup"}) twtest::WriteFile(Home() + "/" + x + ".DIR", "");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        twtest::WriteFile(Table(), c.bytes, 0600);
        twtest::WriteFile(root.path("log/error.log"), "");
        ASSERT_EQ(default_folders_create(kUser), 0);
        EXPECT_EQ(ErrorLog().find("replace .FOLDER: alice") != std::string::npos, c.replaced);
        EXPECT_EQ(Names(), c.names);
        EXPECT_EQ(twtest::FolderTableProblems(Home()), "");
    }
    // The last case: the marks came off; a key is translated, a title that
    // is no key keeps its text.
    auto stored = Stored();
    EXPECT_EQ(stored[5].title, "Backup");
    EXPECT_EQ(stored[5].caption, "Backup copies");
    EXPECT_EQ(stored[5].kind, 0u);
    EXPECT_EQ(stored[6].title, "Plain title");
    EXPECT_EQ(stored[6].kind, 0u);
}

TEST_F(FoldersTest, TableInOrderIsLeftAlone) {
    auto recs = StoredDefaults();
    recs.push_back(Rec("@.01", "@", "Work"));
    recs[3].pop3_opt = 1;  // options and user folders are no reason to repair
    WriteTable(recs);
    ino_t before = Inode();
    ASSERT_EQ(default_folders_create(kUser), 0);
    EXPECT_EQ(Inode(), before);
    EXPECT_EQ(twtest::ReadFile(Table()), Bytes(recs));
    EXPECT_EQ(ErrorLog().find("replace .FOLDER"), std::string::npos);
}

TEST_F(FoldersTest, BadUserIDs) {
    EXPECT_EQ(default_folders_create(nullptr), -2);
    EXPECT_EQ(default_folders_create(""), -2);
    EXPECT_EQ(default_folders_create("../etc"), -2);
    // An existing account whose home is gone: the table cannot be made.
    twtest::RemoveTree(Home());
    EXPECT_EQ(default_folders_create(kUser), -1);
    EXPECT_NE(ErrorLog().find("default_folders_create ->open .FOLDER for creation error(2): alice"), std::string::npos);
}

}  // namespace
}  // namespace foldertest

namespace foldertest {
namespace {

// Tables of arbitrary records: unterminated fields, x-names drawn from a
// small pool (so that they repeat, name missing parents and form parent
// loops), random kind bits, torn tails. Every one must come out of the
// repair well formed, and loading and the path lookups must stay within
// their buffers (run under the sanitizers) and end.
TEST_F(FoldersTest, ArbitraryTablesAreRepairedAndReadSafely) {
    std::mt19937 rng(1234);
    const char *pool[] = {"@", "@.sent", "@.01", "@.02", "@.03", "", "@.backup"};
    auto pick = [&] { return pool[rng() % std::size(pool)]; };
    auto fill = [&](char *field, size_t width) {
        if (rng() % 4 == 0) {
            for (size_t i = 0; i < width; ++i) field[i] = static_cast<char>('A' + rng() % 26);
        } else {
            strncpy(field, pick(), width);
        }
    };
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<FolderRecord> recs(rng() % 12);
        for (FolderRecord &r : recs) {
            memset(&r, 0, sizeof r);
            fill(r.xdir, sizeof r.xdir);
            fill(r.parent, sizeof r.parent);
            fill(r.title, sizeof r.title);
            fill(r.caption, sizeof r.caption);
            r.kind = static_cast<uint8_t>(rng());
            r.mark = static_cast<uint8_t>(rng());
        }
        if (round % 3 == 0 && recs.size() >= 5) {
            auto d = StoredDefaults();
            std::copy(d.begin(), d.end(), recs.begin());
        }
        std::string bytes = Bytes(recs) + std::string(rng() % 3 == 0 ? rng() % 291 : 0, 'x');
        twtest::WriteFile(Table(), bytes, 0600);

        int n = 0;
        FolderRecord *loaded = folder_load_all(kUser, &n, 0);
        ASSERT_NE(loaded, nullptr);
        // Index files of folders the table names are not the repair's to
        // make, except the default ones; F1-F4 must hold.
        std::string problems = "\n" + twtest::FolderTableProblems(Home());
        EXPECT_EQ(problems.find("\nF"), std::string::npos) << problems;
        EXPECT_EQ(problems.find("index of @.sent "), std::string::npos) << problems;
        for (int i = 0; i < n; ++i) {
            char name[33] = {};
            memcpy(name, loaded[i].xdir, 32);
            folder_fullpath(kUser, name);
            folder_imappath(kUser, name);
        }
        folder_getxname(kUser, "/inbox/@.01");
        folder_unload_all(loaded);
        FolderRecord *raw = folder_mem_load(kUser, &n);
        ASSERT_NE(raw, nullptr);
        for (int i = 0; i < n; ++i) {
            char name[33] = {};
            memcpy(name, raw[i].xdir, 32);
            EXPECT_LE(folder_level(raw, n, name), n);
        }
        folder_mem_unload(raw);
    }
}

}  // namespace
}  // namespace foldertest
