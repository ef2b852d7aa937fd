// The system configuration segment: loading tarnwick.conf, sharing it with
// other processes, reloading, and refusing segments that cannot be trusted.
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tw_test.h"

namespace {

using twtest::RootTest;
using twtest::RunInChild;

const char kConf[] =
    "# site configuration\n"
    "MYHOSTNAME = mail.example.test\n"
    "COMPANYMSG=Hello\\nWorld \\t kept\r\n"
    "HTML_COMPANYMSG=<b>a</b>\\n<i>b</i>\n"
    "DEFAULT_LANGUAGE=en\n"
    "MAX_FOLDER=50\n"
    "MAX_FOLDER=99\n"
    "WEB_MULTI_LOGIN=1\n"
    "LOGIN_RETRY_TIMES=5\n"
    "LEVELS=x{1,100,10,5} {3,200,20,10,15}{7,8,9}{4,4,4,4}\n"
    "SERVER_TIMEZONE=Europe/Amsterdam+0100\n"
    "COOKIE_KEEPTIME=-30\n";

int SegmentMode(int key) {
    int id = shmget(key, 0, 0);
    struct shmid_ds ds;
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0) return -1;
    return ds.shm_perm.mode & 0777;
}

TEST_F(RootTest, LoadFillsTheRecordFromTheFile) {
    root.WriteConf(kConf);
    ASSERT_EQ(StartIni(), 1);
    ASSERT_NE(GINI, nullptr);
    const IniRecord &r = *GINI;
    EXPECT_EQ(r.loaded, 1);
    EXPECT_STREQ(r.MYHOSTNAME, "mail.example.test");
    EXPECT_STREQ(r.MYDOMAIN, "mail.example.test") << "MYDOMAIN defaults to MYHOSTNAME";
    EXPECT_STREQ(r.COMPANYMSG, "Hello\nWorld \\t kept");
    EXPECT_STREQ(r.HTML_COMPANYMSG, "<b>a</b>\n<i>b</i>");
    EXPECT_STREQ(r.DEFAULT_LANGUAGE, "en");
    EXPECT_EQ(r.MAX_FOLDER, 50) << "the first line of a key wins";
    EXPECT_EQ(r.WEB_MULTI_LOGIN, 1);
    EXPECT_EQ(r.LOGIN_RETRY_TIMES, 5);
    EXPECT_EQ(r.COOKIE_KEEPTIME, -30);
    EXPECT_STREQ(r.SERVER_TIMEZONE, "Europe/Amst") << "text cut to its 12-byte field";

    // Four numbers: out_mailsize takes mailsize; five: the fifth is the
    // outgoing size and the fourth the attachment size; three end the parse.
    const LevelRecord want[6] = {{1, 100, 10, 10, 5}, {3, 200, 20, 15, 10}, {}, {}, {}, {}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.levels[i].priv, want[i].priv);
        EXPECT_EQ(r.levels[i].quota, want[i].quota);
        EXPECT_EQ(r.levels[i].mailsize, want[i].mailsize);
        EXPECT_EQ(r.levels[i].out_mailsize, want[i].out_mailsize);
        EXPECT_EQ(r.levels[i].attachsize, want[i].attachsize);
    }
    EXPECT_EQ(SegmentMode(root.shm_key()), 0400) << "owner write removed after the load";
}

TEST_F(RootTest, ExplicitDomainIsKept) {
    root.WriteConf("MYHOSTNAME=host.test\nMYDOMAIN=example.test\n");
    ASSERT_EQ(StartIni(), 1);
    EXPECT_STREQ(GINI->MYDOMAIN, "example.test");
}

TEST_F(RootTest, SecondProcessAttachesTheLoadedRecord) {
    root.WriteConf(kConf);
    ASSERT_EQ(StartIni(), 1);
    EXPECT_EQ(StartIni(), 1) << "already attached in this process";
    IniRecord *mine = GINI;
    int status = RunInChild([] {
        CloseIni();  // the fork inherited the parent's attachment
        if (StartIni() != 0) return 1;
        if (strcmp(GINI->MYHOSTNAME, "mail.example.test") != 0 || GINI->MAX_FOLDER != 50) return 2;
        return CloseIni() == 1 && GINI == nullptr ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(GINI, mine);
    EXPECT_EQ(CloseIni(), 1);
    EXPECT_EQ(GINI, nullptr);
    EXPECT_EQ(CloseIni(), 1) << "closing twice is harmless";
}

// Forks n processes that wait behind a pipe until the parent releases them
// all at once, so that they call StartIni at the same moment. Each leaves
// with 1 when its call loaded the record, 0 when it attached the loaded
// record, 2 when the call failed or the record it sees is not the loaded
// one, and 9 when it was never released. Returns the exit statuses.
std::vector<int> StartTogether(int n) {
    twtest::Pipe gate;
    std::vector<twtest::Child> kids;
    for (int i = 0; i < n; ++i) {
        kids.emplace_back([&] {
            if (!gate.Receive()) return 9;
            int rc = StartIni();
            if (rc < 0 || GINI->loaded != 1 || strcmp(GINI->MYHOSTNAME, "mail.example.test") != 0) return 2;
            return rc == 1 ? 1 : 0;
        });
    }
    gate.Release(n);
    std::vector<int> statuses;
    for (twtest::Child &kid : kids) statuses.push_back(kid.Wait());
    return statuses;
}

bool LoadedOrAttached(int status) { return status == 0 || status == 1; }

TEST_F(RootTest, RacingStartersAllSeeALoadedRecord) {
    root.WriteConf(kConf);
    std::vector<int> statuses = StartTogether(6);
    ASSERT_EQ(statuses.size(), 6u);
    for (int status : statuses) EXPECT_TRUE(LoadedOrAttached(status)) << status;
}

// Eight fresh processes start together on an unused key: exactly one of
// them fills the segment (StartIni 1), the others attach it (0), and all
// of them see the loaded record. Repeated with a new key and root, since
// one round rarely lines up the create and attach steps.
TEST(StartIniRace, ExactlyOneProcessLoadsAFreshSegment) {
    constexpr int kRounds = 50;
    constexpr int kStarters = 8;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        twtest::TempRoot fresh;
        fresh.WriteConf(kConf);
        std::vector<int> statuses = StartTogether(kStarters);
        ASSERT_EQ(statuses.size(), static_cast<size_t>(kStarters));
        int loaders = 0;
        for (int status : statuses) {
            ASSERT_TRUE(LoadedOrAttached(status)) << status;
            loaders += status;
        }
        EXPECT_EQ(loaders, 1);
    }
}

TEST_F(RootTest, ParseFailureLeavesTheRecordUnloadedUntilTheFileAppears) {
    ASSERT_EQ(StartIni(), 0) << "no tarnwick.conf";
    EXPECT_EQ(GINI->loaded, 0);
    EXPECT_EQ(SegmentMode(root.shm_key()), 0600);
    ASSERT_EQ(CloseIni(), 1);

    root.WriteConf(kConf);
    EXPECT_EQ(RunInChild([] { return StartIni() == 1 && GINI->loaded == 1 ? 0 : 1; }), 0)
        << "the next process that can write loads it";
    ASSERT_EQ(StartIni(), 0);
    EXPECT_STREQ(GINI->MYHOSTNAME, "mail.example.test");
}

// Without the loader lock nobody fills the segment; the reason is logged,
// and once the lock file can be opened the next process loads.
TEST_F(RootTest, NoLoaderLockNoLoad) {
    root.WriteConf(kConf);
    ASSERT_EQ(mkdir(root.path("etc/tarnwick.conf.lock").c_str(), 0700), 0);
    EXPECT_EQ(StartIni(), 0);
    EXPECT_EQ(GINI->loaded, 0);
    EXPECT_EQ(ReloadIni(), -1);
    EXPECT_EQ(GINI->loaded, 0);
    std::string log = twtest::ReadFile(TW_ErrorLog());
    EXPECT_NE(log.find("StartIni: cannot lock etc/tarnwick.conf.lock (Is a directory)"), std::string::npos) << log;
    EXPECT_NE(log.find("ReloadIni: cannot lock etc/tarnwick.conf.lock (Is a directory)"), std::string::npos) << log;

    ASSERT_EQ(rmdir(root.path("etc/tarnwick.conf.lock").c_str()), 0);
    EXPECT_EQ(RunInChild([] {
                  CloseIni();
                  return StartIni() == 1 && GINI->loaded == 1 ? 0 : 1;
              }),
              0);
}

TEST_F(RootTest, ReadOnlyAttacherNeverWritesAnUnloadedRecord) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // An unloaded segment that the other user may read but not write.
    int id = shmget(root.shm_key(), sizeof(IniRecord), IPC_CREAT | IPC_EXCL | 0644);
    ASSERT_GE(id, 0);
    root.WriteConf(kConf);
    chmod(root.dir().c_str(), 0755);
    chmod(root.path("etc/tarnwick.conf").c_str(), 0644);
    int status = RunInChild([] {
        // Owned by root, so acceptable; attachable read-only only.
        if (setgid(65534) != 0 || setuid(65534) != 0) return 5;
        int rc = StartIni();  // a write into the mapping would kill us
        return rc == 0 && GINI && GINI->loaded == 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(RootTest, UntrustedSegmentsAreRefused) {
    // Too small to hold the record.
    int id = shmget(root.shm_key(), 100, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    root.WriteConf(kConf);
    EXPECT_EQ(StartIni(), -1);
    EXPECT_EQ(GINI, nullptr);
    ASSERT_EQ(shmctl(id, IPC_RMID, nullptr), 0);

    if (geteuid() != 0) return;
    // Of the right size but owned by another user.
    id = shmget(root.shm_key(), sizeof(IniRecord), IPC_CREAT | IPC_EXCL | 0666);
    ASSERT_GE(id, 0);
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    ds.shm_perm.uid = 4321;
    ASSERT_EQ(shmctl(id, IPC_SET, &ds), 0);
    EXPECT_EQ(StartIni(), -1);
    EXPECT_EQ(GINI, nullptr);
    EXPECT_NE(twtest::ReadFile(TW_ErrorLog()).find("refused"), std::string::npos);
}

TEST_F(RootTest, ReloadKeepsMissingKeysButClearsTheResetOnes) {
    root.WriteConf(kConf);
    ASSERT_EQ(StartIni(), 1);
    // Another process attached before the reload sees the new values.
    twtest::Pipe attached, reloaded;
    twtest::Child other([&] {
        CloseIni();
        int ok = StartIni() == 0;
        attached.Send();
        if (!reloaded.Receive()) return 9;
        return ok && GINI->WEB_MULTI_LOGIN == 0 && strcmp(GINI->MYHOSTNAME, "new.example.test") == 0 ? 0 : 1;
    });
    ASSERT_EQ(attached.Receive(), '.');

    root.WriteConf("MYHOSTNAME=new.example.test\nLOGIN_LOCK_TIME=9\n");
    ASSERT_EQ(ReloadIni(), 1);
    EXPECT_EQ(GINI->MAX_FOLDER, 50) << "a missing key keeps its value";
    EXPECT_EQ(GINI->WEB_MULTI_LOGIN, 0) << "reset before every parse";
    EXPECT_EQ(GINI->LOGIN_RETRY_TIMES, 0);
    EXPECT_EQ(GINI->LOGIN_LOCK_TIME, 9);
    EXPECT_STREQ(GINI->COMPANYMSG, "");
    EXPECT_STREQ(GINI->MYHOSTNAME, "new.example.test");
    EXPECT_EQ(GINI->levels[1].quota, 200);
    EXPECT_EQ(GINI->loaded, 1);
    EXPECT_EQ(SegmentMode(root.shm_key()), 0400);

    reloaded.Send();
    EXPECT_EQ(other.Wait(), 0);

    // A failed parse leaves the segment as it was.
    ASSERT_EQ(unlink(root.path("etc/tarnwick.conf").c_str()), 0);
    EXPECT_EQ(ReloadIni(), 0);
    EXPECT_EQ(GINI->loaded, 1);
    EXPECT_STREQ(GINI->MYHOSTNAME, "new.example.test");
    EXPECT_EQ(SegmentMode(root.shm_key()), 0400);
}

TEST_F(RootTest, ReloadNeedsAnAttachment) { EXPECT_EQ(ReloadIni(), -1); }

}  // namespace
