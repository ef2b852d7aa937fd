// Changing the folder table: adding (x-names, index files, the next
// number), renaming, writing a record back, moving, deleting, swapping,
// the purges and the option lists. Each test checks the stored bytes
// through the independent checker as well as the results.
#include <gtest/gtest.h>

#include "folder_ops_fixture.h"

namespace foldertest {
namespace {

using OpsTest = FolderOpsTest;

TEST_F(OpsTest, AddNumbersFoldersFromOneAndSkipsTakenIndexFiles) {
    EXPECT_EQ(Add("", "Projects"), "@.01");
    EXPECT_EQ(twtest::ReadFile(Home() + "/@.01.DIR"), "");
    EXPECT_EQ(Stored()[0].next_xindex, 2u);
    // An index file left behind (another process, an earlier crash) keeps
    // its number from being reused.
    twtest::WriteFile(Home() + "/@.02.DIR", "", 0600);
    EXPECT_EQ(Add("@.01", "Work"), "@.03");
    EXPECT_EQ(Stored()[0].next_xindex, 4u);
    EXPECT_EQ(ParentOf("@.03"), "@.01");
    // A deleted folder's number is not given out again.
    ASSERT_EQ(folder_del(kUser, "@.03"), 1);
    EXPECT_EQ(Add("", "Later"), "@.04");
    EXPECT_EQ(twtest::FolderTableProblems(Home()), "");
}

TEST_F(OpsTest, AddRefusesTakenTitlesUnsafeTitlesAndMissingParents) {
    ASSERT_EQ(Add("", "Top"), "@.01");
    ASSERT_EQ(Add("@.01", "Deep"), "@.02");
    struct Case {
        const char *parent;
        const char *title;
        int want;
    } cases[] = {
        {nullptr, "Deep", -2},    // null parent: unique in the whole tree
        {nullptr, "Inbox", -2},   // a default folder's translated title
        {"", "Top", -2},          // "" parent: among top-level folders
        {"", "Deep", 1},          // not taken at the top level
        {"@.01", "Top", 1},       // nor under Top
        {"@.99", "Any", -3},      // parent missing
        {"", "a/b", 0},           // "/" of its own
        {"", "a\nb", 0},          // line feed
        {"", "tab\there", 0},     // other control byte
        {"", "", 0},
        {"", "\x81/ok", 1},       // "/" as the second byte of a double-byte character
    };
    for (const Case &c : cases)
        EXPECT_EQ(ML_folder_add(kUser, c.parent, c.title, 0), c.want)
            << (c.parent ? c.parent : "(null)") << " " << c.title;
    EXPECT_NE(ErrorLog().find("ML_folder_add() fail : unsafe character in title"), std::string::npos);
    EXPECT_EQ(twtest::FolderTableProblems(Home()), "");
}

TEST_F(OpsTest, AddStopsAtTheFolderLimit) {
    root.WriteConf("MYHOSTNAME=mail.test\nMYDOMAIN=localdomain\nDEFAULT_LANGUAGE=en\nMAX_FOLDER=7\n");
    ASSERT_EQ(ReloadIni(), 1);
    EXPECT_EQ(folder_add(kUser, "", "One"), 1);
    EXPECT_EQ(folder_add(kUser, "", "Two"), 1);
    EXPECT_EQ(folder_add(kUser, "", "Three"), -1);
    EXPECT_EQ(Stored().size(), 7u);
}

TEST_F(OpsTest, RenameKeepsSiblingTitlesUniqueAndDefaultFoldersFixed) {
    ASSERT_EQ(Add("", "A"), "@.01");
    ASSERT_EQ(Add("", "B"), "@.02");
    EXPECT_EQ(folder_update_title(kUser, "@.01", "Renamed"), 1);
    EXPECT_EQ(Stored()[5].title, "Renamed");
    EXPECT_EQ(folder_update_title(kUser, "@.01", "B"), -2);
    EXPECT_EQ(folder_update_title(kUser, "@.02", "B"), -2);  // its own title counts too
    EXPECT_EQ(folder_update_title(kUser, "@", "Mine"), -3);
    EXPECT_EQ(folder_update_title(kUser, "@.77", "X"), -3);
    EXPECT_EQ(folder_update_title(kUser, "@.01", "x/y"), 0);
    EXPECT_EQ(folder_Xrename(kUser, "/B", "Bee"), 1);
    EXPECT_EQ(folder_Xrename(kUser, "/Nowhere", "C"), -3);
    EXPECT_STREQ(folder_fullpath(kUser, "@.02"), "/Bee");
}

// A record read with folder_get carries the translated title; writing it
// back must not store "Inbox" in place of the key, which the next load
// would take for damage and split into a second inbox.
TEST_F(OpsTest, UpdateOfADefaultFolderKeepsItsStoredKeys) {
    FolderRecord *inbox = folder_get(kUser, "@");
    ASSERT_NE(inbox, nullptr);
    ASSERT_STREQ(inbox->title, "Inbox");
    inbox->pop3_opt = 2;
    inbox->kind = 0;
    EXPECT_EQ(folder_update(kUser, "@", *inbox), 1);
    free(inbox);
    auto recs = Stored();
    EXPECT_EQ(recs[0].title, "FOLDER1");
    EXPECT_EQ(recs[0].caption, "FOLDER1_TITLE");
    EXPECT_EQ(recs[0].kind, 4u);
    EXPECT_EQ(recs[0].pop3_opt, 2u);
    int n = 0;
    FolderRecord *all = folder_load_all(kUser, &n, 0);
    EXPECT_EQ(n, 5);
    folder_unload_all(all);
    EXPECT_EQ(twtest::FolderTableProblems(Home()), "");
    // Another folder's record written at a position keeps that position's
    // x-name: a table never holds one x-name twice.
    ASSERT_EQ(Add("", "A"), "@.01");
    FolderRecord *a = folder_get(kUser, "@.01");
    EXPECT_EQ(folder_update(kUser, "@.sent", *a), 1);
    free(a);
    EXPECT_EQ(twtest::FolderTableProblems(Home()), "");
}

TEST_F(OpsTest, MoveRefusesLoopsDefaultFoldersAndTheSameParent) {
    ASSERT_EQ(Add("", "A"), "@.01");
    ASSERT_EQ(Add("@.01", "B"), "@.02");
    ASSERT_EQ(Add("@.02", "C"), "@.03");
    ASSERT_EQ(Add("", "D"), "@.04");
    struct Case {
        const char *parent, *xname;
        int want;
    } cases[] = {
        {"@.03", "@.01", 0},   // under its own grandchild
        {"@.01", "@.01", 0},   // under itself
        {"@.04", "@.sent", -3},
        {"@.04", "@.99", -3},
        {"@.99", "@.04", -3},
        {"@.01", "@.02", -2},  // already there
        {"@.04", "@.02", 1},   // B (with C) under D
        {"", "@.03", 1},       // C to the top level
    };
    for (const Case &c : cases) EXPECT_EQ(folder_move(kUser, c.parent, c.xname), c.want) << c.parent << " " << c.xname;
    EXPECT_EQ(ParentOf("@.02"), "@.04");
    EXPECT_EQ(ParentOf("@.03"), "");
    EXPECT_EQ(folder_Xmove(kUser, "/D/B", "/C"), 1);
    EXPECT_EQ(ParentOf("@.03"), "@.02");
    EXPECT_EQ(folder_Xmove(kUser, "/", "/D/B/C"), 1);
    EXPECT_EQ(ParentOf("@.03"), "");
    EXPECT_EQ(TreeProblems(), "");
}

TEST_F(OpsTest, NoMoveOrAddMakesATreeDeeperThanAHundredLevels) {
    // A chain of 99 folders (levels 0-98), and X with a child Y.
    std::vector<FolderRecord> recs = StoredDefaults();
    auto name = [](int i) { return (i < 10 ? "@.0" : "@.") + std::to_string(i); };
    for (int i = 1; i <= 99; ++i) {
        std::string x = name(i), p = i == 1 ? "" : name(i - 1), t = "L" + std::to_string(i);
        recs.push_back(Rec(x.c_str(), p.c_str(), t.c_str()));
    }
    recs.push_back(Rec("@.100", "", "X"));
    recs.push_back(Rec("@.101", "@.100", "Y"));
    recs.push_back(Rec("@.102", "", "Z"));
    WriteTable(recs);
    EXPECT_EQ(folder_move(kUser, "@.99", "@.100"), 0) << "Y would be at level 100";
    EXPECT_EQ(folder_move(kUser, "@.99", "@.102"), 1) << "Z at level 99";
    EXPECT_EQ(ML_folder_add(kUser, "@.102", "Too deep", 0), 0);
    EXPECT_EQ(ParentOf("@.100"), "");
}

TEST_F(OpsTest, DeleteRemovesOnlyEmptyChildlessUserFolders) {
    ASSERT_EQ(Add("", "Full"), "@.01");
    ASSERT_EQ(Add("", "Parent"), "@.02");
    ASSERT_EQ(Add("@.02", "Child"), "@.03");
    ASSERT_EQ(Add("", "Empty"), "@.04");
    Deliver("@.01", "one message");
    std::string before = twtest::ReadFile(Table());
    EXPECT_EQ(folder_del(kUser, "@.01"), 0);
    EXPECT_EQ(folder_del(kUser, "@.02"), 0);
    EXPECT_EQ(folder_del(kUser, "@.trash"), 0);
    EXPECT_EQ(folder_del(kUser, "@.99"), 0);
    EXPECT_EQ(twtest::ReadFile(Table()), before);
    EXPECT_EQ(Count("@.01"), 1);
    EXPECT_EQ(folder_del(kUser, "@.04"), 1);
    EXPECT_FALSE(HasIndex("@.04"));
    EXPECT_EQ(folder_del(kUser, "@.03"), 1);
    EXPECT_EQ(folder_del(kUser, "@.02"), 1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"@", "@.sent", "@.draft", "@.trash", "@.spam", "@.01"}));
    EXPECT_EQ(twtest::FolderTableProblems(Home()), "");
}

TEST_F(OpsTest, DeleteTreeMovesTheSubtreeUnderTheTrash) {
    ASSERT_EQ(Add("", "Old"), "@.01");
    ASSERT_EQ(Add("@.01", "Older"), "@.02");
    EXPECT_EQ(folder_Xdel(kUser, "/Old"), 1);
    EXPECT_EQ(ParentOf("@.01"), "@.trash");
    EXPECT_EQ(ParentOf("@.02"), "@.01");
    EXPECT_EQ(folder_Xdel(kUser, "/Nowhere"), -3);
    EXPECT_EQ(folder_del_tree(kUser, ""), 0);
}

TEST_F(OpsTest, TrashPurgeEmptiesTheTrashAndRemovesOrKeepsItsSubfolders) {
    ASSERT_EQ(Add("@.trash", "T1"), "@.01");
    ASSERT_EQ(Add("@.01", "T2"), "@.02");
    ASSERT_EQ(Add("", "Keep"), "@.03");
    Deliver("@.trash", "a");
    Deliver("@.01", "b");
    Deliver("@.02", "c");
    Deliver("@.03", "d");
    EXPECT_EQ(folder_trash_purge(kUser, 1), 1);
    EXPECT_EQ(Count("@.trash"), 0);
    EXPECT_EQ(Count("@.01"), 0);
    EXPECT_EQ(Count("@.02"), 0);
    EXPECT_EQ(Count("@.03"), 1);
    EXPECT_EQ(Stored().size(), 8u);
    // T1 still has T2 when its turn comes, so it stays; T2 goes.
    EXPECT_EQ(folder_trash_purge(kUser, 0), 1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"@", "@.sent", "@.draft", "@.trash", "@.spam", "@.01", "@.03"}));
    EXPECT_EQ(folder_trash_purge(kUser, 0), 1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"@", "@.sent", "@.draft", "@.trash", "@.spam", "@.03"}));
    EXPECT_EQ(twtest::FolderTableProblems(Home()), "");
}

TEST_F(OpsTest, SubfolderPurgeAndDeleteToTrash) {
    ASSERT_EQ(Add("", "P"), "@.01");
    ASSERT_EQ(Add("@.01", "Q"), "@.02");
    ASSERT_EQ(Add("@.02", "R"), "@.03");
    Deliver("@.01", "p");
    Deliver("@.02", "q");
    EXPECT_EQ(folder_delete_subfolder(kUser, "@.01"), 1);
    EXPECT_EQ(Count("@.01"), 0);
    EXPECT_EQ(Count("@.trash"), 1);
    EXPECT_EQ(ParentOf("@.02"), "@.trash");
    EXPECT_EQ(ParentOf("@.03"), "@.trash");
    EXPECT_EQ(Count("@.02"), 1);
    // R is no longer below Q: purging Q removes Q (and its message) only.
    EXPECT_EQ(folder_purge_subfolder(kUser, "@.02"), 1);
    EXPECT_EQ(ParentOf("@.02"), "?");
    EXPECT_FALSE(HasIndex("@.02"));
    EXPECT_EQ(ParentOf("@.03"), "@.trash");
    EXPECT_EQ(folder_purge_subfolder(kUser, "@.99"), 0);
}

TEST_F(OpsTest, SwapsExchangeSiblingsButNeverPassADefaultFolder) {
    ASSERT_EQ(Add("", "A"), "@.01");
    ASSERT_EQ(Add("", "B"), "@.02");
    ASSERT_EQ(Add("@.01", "A1"), "@.03");
    ASSERT_EQ(Add("", "C"), "@.04");
    EXPECT_EQ(folder_swap_up(kUser, "@.01"), 0) << "the spam folder is its previous sibling";
    EXPECT_EQ(folder_swap_down(kUser, "@.04"), 0) << "the last sibling";
    EXPECT_EQ(folder_swap_down(kUser, "@.spam"), 0);
    EXPECT_EQ(folder_swap_down(kUser, "@.03"), 0) << "no later sibling under A";
    EXPECT_EQ(is_allow_fdr_swp_dwn(nullptr, 0, kUser, "@.01"), 1);
    EXPECT_EQ(folder_swap_down(kUser, "@.01"), 1);
    EXPECT_EQ(folder_swap_up(kUser, "@.04"), 1) << "C passes A1 (not a sibling) and A";
    EXPECT_EQ(Names(), (std::vector<std::string>{"@", "@.sent", "@.draft", "@.trash", "@.spam", "@.02", "@.04",
                                                  "@.03", "@.01"}));
    int n = 0;
    FolderRecord *recs = folder_mem_load(kUser, &n);
    EXPECT_EQ(is_allow_fdr_swp_up(recs, n, kUser, "@.02"), 0);
    EXPECT_EQ(is_allow_fdr_swp_up(recs, n, kUser, "@.04"), 1);
    folder_mem_unload(recs);
    EXPECT_EQ(Stored()[0].next_xindex, 5u);
    EXPECT_EQ(twtest::FolderTableProblems(Home()), "");
}

TEST_F(OpsTest, OptionListsIndentEscapeAndFilterByMask) {
    ASSERT_EQ(Add("", "R&D <x>"), "@.01");
    ASSERT_EQ(Add("@.01", "\"Q\""), "@.02");
    auto recs = Stored();
    std::vector<FolderRecord> raw = StoredDefaults();
    for (size_t i = 5; i < recs.size(); ++i) raw.push_back(Rec(recs[i].xdir.c_str(), recs[i].parent.c_str(), recs[i].title.c_str()));
    raw.push_back(Rec("@.03", "", "Hidden", FOLDER_KIND_ON_REQUEST));
    raw.push_back(Rec("@.\"x", "", "Odd"));  // an x-name from a damaged file
    WriteTable(raw);

    std::string user = Printed([] { MFOLDER_FolderOptList(kUser, "@.02", 4); });
    EXPECT_EQ(user, "<OPTION VALUE=\"@.01\" >R&amp;D &lt;x&gt;</OPTION>\n"
                    "<OPTION VALUE=\"@.02\" selected>--&quot;Q&quot;</OPTION>\n"
                    "<OPTION VALUE=\"@.&quot;x\" >Odd</OPTION>\n");
    std::string all = Printed([] { html_folderopt(kUser, "@"); });
    EXPECT_EQ(all.find("<OPTION VALUE=\"@\" selected>Inbox</OPTION>\n"), 0u);
    EXPECT_NE(all.find(">Spam</OPTION>"), std::string::npos);
    EXPECT_EQ(all.find("Hidden"), std::string::npos);
    EXPECT_NE(Printed([] { MFOLDER_FolderOptList(kUser, nullptr, 7); }).find("Hidden"), std::string::npos);
    std::string wml = Printed([] { wml_folderopt(kUser); });
    EXPECT_NE(wml.find("<option value=\"@.02\" >--&quot;Q&quot;</option>\n"), std::string::npos);
    EXPECT_NE(wml.find("Hidden"), std::string::npos);
}

}  // namespace
}  // namespace foldertest
