// Locks on the folder table between and within processes: the lookups a
// writer makes while it holds the table never cost it its exclusive lock,
// a repair that waited for the lock works on the file that is there once
// it has it, and processes making one user's table at once make it once.
#include <fcntl.h>
#include <unistd.h>

#include "folders_fixture.h"

namespace foldertest {
namespace {

using twtest::LocksOn;

TEST_F(FoldersTest, LookupsInsideAWriterKeepItsExclusiveLock) {
    auto recs = StoredDefaults();
    recs.push_back(Rec("@.01", "@", "Work"));
    WriteTable(recs);
    ASSERT_EQ(default_folders_create(kUser), 0);  // index files

    // A writer of the table, as the folder operations hold it.
    int fd = open(Table().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(MFILE_Lock(fd, MFILE_LOCK_EX), 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    auto exclusive = [&] {
        twtest::LockCounts c = LocksOn(st.st_dev, st.st_ino);
        return c.write == 1 && c.read == 0;
    };
    // Another process must not get even a shared lock while the writer is
    // inside its change.
    auto others_shut_out = [&] {
        return twtest::RunInChild([&] {
                   int rfd = open(Table().c_str(), O_RDONLY);
                   struct flock fl = {};
                   fl.l_type = F_RDLCK;
                   fl.l_whence = SEEK_SET;
                   return rfd >= 0 && fcntl(rfd, F_OFD_SETLK, &fl) == -1 && errno == EAGAIN ? 0 : 1;
               }) == 0;
    };
    ASSERT_TRUE(exclusive());
    ASSERT_TRUE(others_shut_out());

    EXPECT_EQ(folder_count(kUser), 6);
    EXPECT_TRUE(exclusive()) << "after folder_count";
    free(folder_get(kUser, "@.01"));
    EXPECT_STREQ(folder_fullpath(kUser, "@.01"), "/Inbox/Work");
    int n = 0;
    folder_unload_all(folder_load_all(kUser, &n, 0));
    EXPECT_EQ(n, 6);
    EXPECT_EQ(default_folders_create(kUser), 0);
    EXPECT_TRUE(exclusive()) << "after the lookups";
    EXPECT_TRUE(others_shut_out());

    ASSERT_EQ(MFILE_Lock(fd, MFILE_LOCK_UN), 0);
    close(fd);
    twtest::LockCounts c = LocksOn(st.st_dev, st.st_ino);
    EXPECT_EQ(c.write + c.read, 0) << "the last release lets go";
}

TEST_F(FoldersTest, RepairThatWaitedUsesTheReplacedFile) {
    auto damaged = StoredDefaults();
    std::swap(damaged[1], damaged[2]);
    WriteTable(damaged);
    auto good = StoredDefaults();
    good.push_back(Rec("@.01", "", "Made meanwhile"));

    int fd = open(Table().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(MFILE_Lock(fd, MFILE_LOCK_EX), 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    twtest::Child repairer([] { return default_folders_create(kUser) == 0 ? 0 : 1; });
    ASSERT_TRUE(twtest::WaitForLockWaiter(st.st_dev, st.st_ino));
    // While the repairer waits, another process puts a repaired table in
    // place by rename.
    twtest::WriteFile(Table() + ".new", Bytes(good), 0600);
    twtest::WriteFile(Home() + "/@.01.DIR", "");
    ASSERT_EQ(rename((Table() + ".new").c_str(), Table().c_str()), 0);
    ino_t replaced = Inode();
    ASSERT_EQ(MFILE_Lock(fd, MFILE_LOCK_UN), 0);
    close(fd);

    ASSERT_EQ(repairer.Wait(), 0);
    EXPECT_EQ(Inode(), replaced) << "the repairer must not rewrite a table that is in order";
    EXPECT_EQ(twtest::ReadFile(Table()), Bytes(good)) << "nothing of the other process's table is lost";
}

TEST_F(FoldersTest, ProcessesCreatingOneTableAtOnceMakeItOnce) {
    constexpr int kProcs = 4;
    twtest::Pipe go;
    std::vector<twtest::Child> procs;
    for (int i = 0; i < kProcs; ++i)
        procs.emplace_back([&] {
            if (!go.Receive()) return 2;
            int n = 0;
            FolderRecord *recs = folder_load_all(kUser, &n, 0);
            folder_unload_all(recs);
            return recs && n == 5 ? 0 : 1;
        });
    go.Release(kProcs);
    for (auto &p : procs) EXPECT_EQ(p.Wait(), 0);
    EXPECT_EQ(twtest::ReadFile(Table()).size(), 1460u);
    EXPECT_EQ(twtest::FolderTableProblems(Home()), "");
    EXPECT_EQ(ErrorLog().find("replace .FOLDER"), std::string::npos)
        << "a table another process just made needs no repair:\n" << ErrorLog();
}

}  // namespace
}  // namespace foldertest
