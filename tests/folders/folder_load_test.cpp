// Creating a user's folder table on first use, loading it in tree order,
// the record count, and the lookups by x-name, title, path and depth.
#include <fcntl.h>
#include <unistd.h>

#include "folders_fixture.h"

namespace foldertest {
namespace {

using twtest::Exists;
using twtest::ReadFile;

// Each default record takes 292 bytes, so five folders make 1460 bytes and a sixth record for an
// existing backup index makes 1752; n is read back as bytes / 292.
TEST_F(FoldersTest, FirstLoadCreatesTheFiveDefaultFolders) {
    struct Case {
        bool backup_index;  // "@.backup.DIR" exists before the first load
        size_t bytes;
    };
    for (const Case c : {Case{false, 1460}, Case{true, 1752}}) {
        SCOPED_TRACE(c.backup_index ? "with backup index" : "without backup index");
        // Both files are removed first so that each case starts without a table, whatever the
        // previous case left.
        unlink(Table().c_str());
        unlink((Home() + "/@.backup.DIR").c_str());
        if (c.backup_index) twtest::WriteFile(Home() + "/@.backup.DIR", "");

        int n = 0;
        // With flags 0 the table is created on this first load, and the records handed back are
        // translated.
        FolderRecord *recs = folder_load_all(kUser, &n, 0);
        ASSERT_NE(recs, nullptr);
        std::string bytes = ReadFile(Table());
        ASSERT_EQ(bytes.size(), c.bytes);
        EXPECT_EQ(n, static_cast<int>(c.bytes / 292));
        struct stat st;
        ASSERT_EQ(stat(Table().c_str(), &st), 0);
        // The table is private to the user (0600) and the MSGS directory is 0700.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(stat((Home() + "/MSGS").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        // Byte by byte at the documented offsets: x-name 0, title 64, kind
        // 105, caption 144, POP3 option 228, flag 230.
        const char *xdirs[] = {"@", "@.sent", "@.draft", "@.trash", "@.spam"};
        // The stored titles are message keys, not text, and their order does not follow the
        // x-names: inbox FOLDER1, sent FOLDER3, draft FOLDER5, trash FOLDER2, spam FOLDER6.
        const char *keys[] = {"FOLDER1", "FOLDER3", "FOLDER5", "FOLDER2", "FOLDER6"};
        for (int i = 0; i < 5; ++i) {
            const char *rec = bytes.data() + i * 292;
            EXPECT_STREQ(rec, xdirs[i]) << i;
            EXPECT_STREQ(rec + 64, keys[i]) << i;
            EXPECT_EQ(rec[105], 4) << i;
            EXPECT_EQ(std::string(rec + 144), std::string(keys[i]) + "_TITLE") << i;
            // Only the inbox gets 1 in the POP3 option and the flag bytes; every other default
            // folder gets 2.
            EXPECT_EQ(rec[228], i == 0 ? 1 : 2) << i;
            EXPECT_EQ(rec[230], i == 0 ? 1 : 2) << i;
            // Bytes 32 to 63 are the unused tail of the 64-byte x-name field, and they must be
            // zero.
            EXPECT_EQ(std::string(rec + 32, 32), std::string(32, '\0')) << i;
            // ReadFile alone cannot tell an empty index from a missing one, so Exists is checked
            // as well.
            EXPECT_EQ(ReadFile(Home() + "/" + xdirs[i] + ".DIR"), "") << i;
            EXPECT_TRUE(Exists(Home() + "/" + xdirs[i] + ".DIR")) << i;
        }
        // A backup index found before the first load adds a sixth record with kind 0, whose title
        // is written as text rather than as a key.
        if (c.backup_index) {
            auto stored = Stored();
            EXPECT_EQ(stored[5].xdir, "@.backup");
            EXPECT_EQ(stored[5].title, "Backup") << "the backup record is stored translated";
            EXPECT_EQ(stored[5].kind, 0u);
        }
        EXPECT_EQ(twtest::FolderTableProblems(Home()), "");
        // The copy handed out is translated; the keys stay on disk.
        EXPECT_STREQ(recs[0].title, "Inbox");
        EXPECT_STREQ(recs[1].caption, "Sent mail");
        folder_unload_all(recs);
        // FOLDER_LOAD_KEYS hands back the untranslated keys, exactly as they are stored on disk.
        recs = folder_load_all(kUser, &n, FOLDER_LOAD_KEYS);
        ASSERT_NE(recs, nullptr);
        EXPECT_STREQ(recs[0].title, "FOLDER1");
        folder_unload_all(recs);
    }
    EXPECT_EQ(ErrorLog().find("replace .FOLDER"), std::string::npos) << "a new table needs no repair";
}

// A user without a home gets the five defaults built in memory, ended by an all-empty sixth
// record, and no file is written.
TEST_F(FoldersTest, UnknownUserGetsTheDefaultTableWithoutAFile) {
    int n = -1;
    FolderRecord *recs = folder_load_all("nobody", &n, 0);
    ASSERT_NE(recs, nullptr);
    EXPECT_EQ(n, 5);
    EXPECT_STREQ(recs[2].title, "Draft");
    EXPECT_EQ(recs[5].xdir[0], '\0') << "an empty record ends the table";
    folder_unload_all(recs);
    EXPECT_FALSE(Exists(std::string(user_home("nobody")) + "/.FOLDER"));
}

// folder_count returns -1 when the file is missing and 0 for an empty user name; it rounds up, so
// 291 bytes counts as one record, although folder_mem_load still finds no whole record.
TEST_F(FoldersTest, CountAndRawLoadOfShortFiles) {
    EXPECT_EQ(folder_count(kUser), -1) << "no file";
    EXPECT_EQ(folder_count(""), 0);
    twtest::WriteFile(Table(), "", 0600);
    EXPECT_EQ(folder_count(kUser), 0);
    int n = -1;
    EXPECT_EQ(folder_mem_load(kUser, &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_NE(ErrorLog().find("folder_mem_load() -- MFILE_Read: read empty file " + Table()), std::string::npos);
    twtest::WriteFile(Table(), std::string(291, 'x'), 0600);
    EXPECT_EQ(folder_count(kUser), 1) << "a count rounds a nearly whole record up";
    EXPECT_EQ(folder_mem_load(kUser, &n), nullptr) << "but there is no whole record to load";
    WriteTable(StoredDefaults());
    EXPECT_EQ(folder_count(kUser), 5);
}

// A table with user folders: Projects under the inbox, Sub under Projects
// (stored before its parent), Top at the top level, an orphan whose parent
// is missing, and two folders that name each other as parent.
class FolderTreeTest : public FoldersTest {
protected:
    // Sub is stored before its parent, Projects, so the tree order has to be built rather than
    // read from the file order.
    void SetUp() override {
        FoldersTest::SetUp();
        auto recs = StoredDefaults();
        recs.push_back(Rec("@.02", "@.01", "Sub", 0, "Sub caption"));
        recs.push_back(Rec("@.01", "@", "Projects"));
        recs.push_back(Rec("@.03", "", "Top"));
        recs.push_back(Rec("@.04", "@.99", "Orphan"));
        recs.push_back(Rec("@.05", "@.06", "LoopA"));
        recs.push_back(Rec("@.06", "@.05", "LoopB"));
        WriteTable(recs);
        // Every x-name gets an empty index file, as the default folders would have.
        for (const char *x :
             {"@", "@.sent", "@.draft", "@.trash", "@.spam", "@.01", "@.02", "@.03", "@.04", "@.05", "@.06"})
            twtest::WriteFile(Home() + "/" + x + ".DIR", "");
    }
};

// All 11 stored records are counted, but the orphan and the two folders that loop through each
// other cannot be reached from the top, so they end up as three zeroed slots at the end.
TEST_F(FolderTreeTest, TreeOrderPutsDescendantsAfterTheirFolder) {
    int n = 0;
    FolderRecord *recs = folder_load_all(kUser, &n, 0);
    ASSERT_NE(recs, nullptr);
    ASSERT_EQ(n, 11) << "the count is every stored record";
    std::vector<std::string> order;
    for (int i = 0; i < n; ++i) order.push_back(recs[i].xdir);
    EXPECT_EQ(order, (std::vector<std::string>{"@", "@.01", "@.02", "@.sent", "@.draft", "@.trash", "@.spam", "@.03",
                                               "", "", ""}))
        << "unreachable folders (missing parent, parent loop) stay zeroed at the end";
    folder_unload_all(recs);
    EXPECT_EQ(ErrorLog().find("replace .FOLDER"), std::string::npos);
}

// Full paths start with "/" and use the titles; in IMAP paths the inbox is "inbox" and there is no
// leading slash. An unknown x-name gives "" in both.
TEST_F(FolderTreeTest, PathsAndTheirXNames) {
    struct Case {
        const char *xdir, *full, *imap;
    };
    for (const Case &c : {Case{"@", "/Inbox", "inbox"}, Case{"@.01", "/Inbox/Projects", "inbox/Projects"},
                          Case{"@.02", "/Inbox/Projects/Sub", "inbox/Projects/Sub"}, Case{"@.03", "/Top", "Top"},
                          Case{"@.sent", "/Sent", "Sent"}, Case{"@.77", "", ""}}) {
        EXPECT_STREQ(folder_fullpath(kUser, c.xdir), c.full) << c.xdir;
        EXPECT_STREQ(folder_imappath(kUser, c.xdir), c.imap) << c.xdir;
    }
    // A parent loop ends the path instead of hanging.
    EXPECT_LT(strlen(folder_fullpath(kUser, "@.05")), 8192u);

    struct Lookup {
        const char *path, *xdir;
    };
    // The inbox part of a path is matched without regard to case, but other parts must match
    // exactly, so "projects" fails; "/Projects" fails because Projects is not a top-level folder.
    for (const Lookup &l : {Lookup{"/Inbox/Projects", "@.01"}, Lookup{"/INBOX/Projects", "@.01"},
                            Lookup{"/inbox/Projects/Sub", "@.02"}, Lookup{"/Top", "@.03"}, Lookup{"/Sent", "@.sent"},
                            Lookup{"/Inbox/projects", nullptr}, Lookup{"/Projects", nullptr}}) {
        char *x = folder_getxname(kUser, l.path);
        if (l.xdir)
            EXPECT_STREQ(x, l.xdir) << l.path;
        else
            EXPECT_EQ(x, nullptr) << l.path;
    }
}

TEST_F(FolderTreeTest, LevelFindGetAndTitle) {
    int n = 0;
    FolderRecord *recs = folder_mem_load(kUser, &n);
    ASSERT_NE(recs, nullptr);
    // The level counts the steps up to the top. A missing parent still counts as one step, and a
    // loop only has to stop, so only a lower bound is checked.
    EXPECT_EQ(folder_level(recs, n, "@"), 0);
    EXPECT_EQ(folder_level(recs, n, "@.01"), 1);
    EXPECT_EQ(folder_level(recs, n, "@.02"), 2);
    EXPECT_EQ(folder_level(recs, n, "@.04"), 1) << "a missing parent still counts as a step";
    EXPECT_GE(folder_level(recs, n, "@.05"), 1) << "a parent loop ends";
    folder_mem_unload(recs);

    struct Find {
        const char *parent, *title, *xdir;
    };
    // A null parent matches any parent, while "" means top level only, so Sub is not found under
    // "". Titles are compared after translation, so the key FOLDER3 matches nothing.
    for (const Find &f :
         {Find{nullptr, "Sub", "@.02"}, Find{"", "Sub", nullptr}, Find{"@.01", "Sub", "@.02"}, Find{"", "Top", "@.03"},
          Find{nullptr, "Sent", "@.sent"}, Find{nullptr, "FOLDER3", nullptr}}) {
        char *x = folder_find(kUser, f.parent, f.title);
        if (f.xdir)
            EXPECT_STREQ(x, f.xdir) << f.title;
        else
            EXPECT_EQ(x, nullptr) << f.title << " under " << (f.parent ? f.parent : "(any)");
    }

    // folder_get returns a heap copy, and the caller frees it.
    FolderRecord *r = folder_get(kUser, "@.trash");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->title, "Trash");
    EXPECT_STREQ(r->caption, "Deleted mail");
    free(r);
    EXPECT_EQ(folder_get(kUser, "@.77"), nullptr);

    // For an unknown x-name the title is null and the caption is set to "", not left unchanged.
    char *caption = nullptr;
    EXPECT_STREQ(folder_title(kUser, "@.02", &caption), "Sub");
    EXPECT_STREQ(caption, "Sub caption");
    EXPECT_EQ(folder_title(kUser, "@.77", &caption), nullptr);
    EXPECT_STREQ(caption, "");

    int fd = open(Table().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // @.01 is record 6 counting from zero in file order (five defaults, then Sub), so the result
    // is a file position, not a tree position. The file is rewound before the next lookup, and a
    // miss gives -1.
    EXPECT_EQ(folder_xdir2fid(fd, "@.01"), 6);
    EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(folder_xdir2fid(fd, "@.77"), -1);
    close(fd);
}

TEST(FolderOptions, DefaultsAndExclusiveBits) {
    struct Pop3 {
        FolderRecord rec;
        int pop3, flag;
    };
    // When the stored option is 0, defaults apply: the inbox has POP3 1 and flag 1, the sent
    // folder 2 and 2, a user folder 2 and 1. A value that is set overrides these, and a null
    // record gives 0.
    FolderRecord inbox = Rec("@", "", "FOLDER1", FOLDER_KIND_DEFAULT);
    FolderRecord sent = Rec("@.sent", "", "FOLDER3", FOLDER_KIND_DEFAULT);
    FolderRecord user = Rec("@.01", "", "Mine");
    FolderRecord set = user;
    set.pop3_opt = 1;
    set.flag = 2;
    for (const Pop3 &c : {Pop3{inbox, 1, 1}, Pop3{sent, 2, 2}, Pop3{user, 2, 1}, Pop3{set, 1, 2}}) {
        EXPECT_EQ(folder_pop3_opt_get(&c.rec), c.pop3) << c.rec.xdir;
        EXPECT_EQ(folder_flag_get(&c.rec), c.flag) << c.rec.xdir;
    }
    EXPECT_EQ(folder_pop3_opt_get(nullptr), 0);

    // Steps applied in order to one record.
    struct Step {
        void (*op)(FolderRecord *, int);
        int bits;
        int flag, pwd_flag;  // after the step
        const char *why;
    };
    // The steps start from flag 2 and pwd_flag 0x01. Bits 0x01 and 0x02 exclude each other, with
    // 0x01 winning when both are given; in the password flags any other bits are added (0x02 |
    // 0x10 gives 0x12), and unsetting 0x12 clears them all.
    FolderRecord r = user;
    r.flag = 2;
    r.pwd_flag = 0x01;
    const Step steps[] = {
        {folder_flag_set, 0x03, 1, 0x01, "both bits act as 0x01"},
        {folder_flag_set, 0x02, 2, 0x01, "0x02 clears 0x01"},
        {folder_flag_set, 0x10, 2, 0x01, "other flag bits change nothing"},
        {folder_flag_unset, 0x02, 0, 0x01, "unset clears"},
        {folder_pwd_flag_set, 0x02, 0, 0x02, "0x02 clears 0x01"},
        {folder_pwd_flag_set, 0x10, 0, 0x12, "other password bits are added"},
        {folder_pwd_flag_unset, 0x12, 0, 0x00, "unset clears"},
    };
    for (const Step &s : steps) {
        s.op(&r, s.bits);
        EXPECT_EQ(r.flag, s.flag) << s.why;
        EXPECT_EQ(r.pwd_flag, s.pwd_flag) << s.why;
    }
}

}  // namespace
}  // namespace foldertest
