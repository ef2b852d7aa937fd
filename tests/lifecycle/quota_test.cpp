// Mailbox quota: the quota of a user, the usage counted from the folders
// and counter files and cached, and the automatic emptying of the trash.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "tarnwick_accounts.h"
#include "tarnwick_folders.h"
#include "tarnwick_mailstore.h"
#include "tests/accounts/accounts_fixture.h"

namespace {

class QuotaTest : public acctest::AccountsTest {
protected:
    void SetUp() override {
        // Level 1 has a quota of 1000.
        root.WriteConf(
            "MYHOSTNAME=mail.test\nMYDOMAIN=localdomain\n"
            "LEVELS={0,10,0,0,0}{0,1000,0,0,0}{0,30,0,0,0}{0,40,0,0,0}{0,50,0,0,0}{0,60,0,0,0}\n");
        ASSERT_EQ(StartIni(), 1);
        ASSERT_EQ(MakeDomainDir("localdomain", nullptr), 0);
    }
    void Create(const char *uid, uint32_t extra = 0) {
        ASSERT_EQ(user_create(uid, "pw", nullptr, extra, 1, nullptr), 0);
        ASSERT_EQ(default_folders_create(uid), 0);
    }
    std::string Cache(const char *uid) { return Home(uid) + "/.qcache"; }
    std::string AccountLog() {
        std::string p = root.path("log/account.log");
        return twtest::Exists(p) ? twtest::ReadFile(p) : "";
    }
    void AddMessage(const char *uid, const char *mbox, int size) {
        MBX_HANDLE h;
        ASSERT_EQ(MBX_Open(&h, uid, mbox, MBX_FLAG_WRITE), 0) << mbox;
        MIDX_REC rec{};
        rec.date = 1700000000;
        rec.size = size;
        snprintf(rec.name, sizeof rec.name, "m%d", size);
        EXPECT_GE(MBX_IdxPut(&h, &rec), 0);
        MBX_Close(&h);
    }
    // Appends a top-level user folder that the quota does not count.
    void AddUncountedFolder(const char *uid, const char *xname) {
        FolderRecord rec{};
        snprintf(rec.xdir, sizeof rec.xdir, "%s", xname);
        snprintf(rec.title, sizeof rec.title, "Archive");
        rec.quota_flags = FOLDER_QUOTA_NOT_COUNTED;
        std::string path = Home(uid) + "/.FOLDER";
        twtest::WriteFile(path, twtest::ReadFile(path) + std::string(reinterpret_cast<char *>(&rec), sizeof rec),
                          0600);
    }
};

TEST_F(QuotaTest, QuotaOfAUser) {
    Create("fay", 250);
    EXPECT_EQ(get_quota("fay"), 1250);
    EXPECT_EQ(get_quota("nobody"), 100 * 1000);  // no password file: 100 times level 1
    EXPECT_EQ(quota_check("nobody"), -1);
}

TEST_F(QuotaTest, UsageCountsFoldersAndCountersThenComesFromTheCache) {
    Create("gus", 10000);
    AddMessage("gus", "@", 1000);
    AddMessage("gus", "@", 2000);
    AddMessage("gus", "@.trash", 500);
    AddUncountedFolder("gus", "@.01");
    AddMessage("gus", "@.01", 7000);
    twtest::MakeDirs(Home("gus") + "/dc");
    twtest::WriteFile(Home("gus") + "/dc/.quota", "2048\n");
    twtest::WriteFile(Home("gus") + "/extra.cnt", "1024");
    twtest::WriteFile(root.path("etc/outside.cnt"), "999999");
    twtest::WriteFile(root.path("etc/quota.conf"), "extra.cnt\nmissing.cnt\n../../../../../etc/outside.cnt\n");
    EXPECT_EQ(quota_dc_usage("gus"), 2048);

    // 3,500 in counted folders, (2,048 + 1,024) / 1024 + 1 from the counters.
    EXPECT_EQ(quota_check("gus"), 11000 - 3504);
    EXPECT_EQ(total_storage, 3504);
    EXPECT_EQ(total_mails, 3);
    EXPECT_EQ(twtest::ReadFile(Cache("gus")), "3500\t500");
    EXPECT_EQ(ModeOf(Cache("gus")), 0600);
    EXPECT_GT(lastLogin, 0);

    EXPECT_EQ(quota_check("gus"), 11000 - 3504);
    EXPECT_EQ(total_mails, 0);  // from the cache
    EXPECT_EQ(AccountLog(), "");

    int count = -1, flagged = -1, size = -1;
    EXPECT_EQ(count_mails("gus", "@", &count, &flagged, &size), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(size, 3000);
    EXPECT_EQ(flagged, 0);
    EXPECT_EQ(count_mails("gus", "@.nothere", &count, nullptr, nullptr), -1);
}

TEST_F(QuotaTest, TrashIsEmptiedOnlyWhenThatMakesRoom) {
    Create("hal");
    struct Case {
        const char *cache;  // folders and trash; usage is folders + 1
        int size;
        int left;
        bool purged;
    };
    const Case cases[] = {
        {"984\t50", 0, 65, true},         // 985 used: more than 98%
        {"969\t50", 0, 30, false},        // 970 used
        {"984\t0", 0, 15, false},         // nothing in the trash
        {"949\t60", 100000, 110, true},   // needs 98, fits once the trash is empty
        {"949\t40", 100000, 50, false},   // would not fit even then
        {"849\t60", 100000, 150, false},  // fits already
    };
    for (const Case &c : cases) {
        unlink(root.path("log/account.log").c_str());
        twtest::WriteFile(Cache("hal"), c.cache, 0600);
        EXPECT_EQ(quota_check2("hal", c.size), c.left) << c.cache << " / " << c.size;
        EXPECT_EQ(AccountLog().find("System purge trash folder of hal automatic.\n") != std::string::npos, c.purged)
            << c.cache;
        EXPECT_EQ(twtest::Exists(Cache("hal")), !c.purged) << c.cache;
    }
}

TEST_F(QuotaTest, TrashThatCannotBeEmptiedStillCounts) {
    Create("ida");
    // A folder table that cannot be read: the trash is not emptied, so its
    // size still counts and nothing is logged.
    std::string table = Home("ida") + "/.FOLDER";
    ASSERT_EQ(unlink(table.c_str()), 0);
    ASSERT_EQ(mkdir(table.c_str(), 0700), 0);
    twtest::WriteFile(Cache("ida"), "984\t50", 0600);
    EXPECT_EQ(quota_check("ida"), 15);
    EXPECT_EQ(total_storage, 985);
    EXPECT_EQ(AccountLog(), "");
}

}  // namespace
