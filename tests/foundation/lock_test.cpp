// MFILE_Lock across processes: nested holds through a second descriptor must
// neither downgrade nor release the outer lock.
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "tw_test.h"

namespace {

using twtest::RootTest;
using twtest::RunInChild;

// In a child: 1 when another process holds a lock that conflicts with `type`.
int ChildSeesConflict(const std::string &path, short type) {
    return RunInChild([&] {
        int fd = ::open(path.c_str(), O_RDWR);
        struct flock fl = {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        int rc = fcntl(fd, F_SETLK, &fl);
        return rc == 0 ? 0 : 1;
    });
}

class LockTest : public RootTest {
protected:
    std::string file = root.path("lockfile");
    void SetUp() override { twtest::WriteFile(file, "x"); }
};

TEST_F(LockTest, NestedSharedAndReleaseKeepOuterExclusive) {
    int outer = ::open(file.c_str(), O_RDWR);
    ASSERT_EQ(MFILE_Lock(outer, MFILE_LOCK_EX), 0);
    EXPECT_EQ(ChildSeesConflict(file, F_RDLCK), 1);

    // A second descriptor of the same file locks without waiting.
    int inner = ::open(file.c_str(), O_RDONLY);
    ASSERT_EQ(MFILE_Lock(inner, MFILE_LOCK_SH), 0);
    EXPECT_EQ(ChildSeesConflict(file, F_RDLCK), 1) << "nested shared hold downgraded the writer";
    ASSERT_EQ(MFILE_Lock(inner, MFILE_LOCK_UN), 0);
    ::close(inner);
    EXPECT_EQ(ChildSeesConflict(file, F_RDLCK), 1) << "nested release or close dropped the writer";

    ASSERT_EQ(MFILE_Lock(outer, MFILE_LOCK_UN), 0);
    EXPECT_EQ(ChildSeesConflict(file, F_WRLCK), 0);
    ::close(outer);
}

TEST_F(LockTest, SharedHoldersShareAndExcludeWriters) {
    int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_EQ(MFILE_Lock(fd, MFILE_LOCK_SH), 0);
    EXPECT_EQ(ChildSeesConflict(file, F_RDLCK), 0);
    EXPECT_EQ(ChildSeesConflict(file, F_WRLCK), 1);
    ASSERT_EQ(MFILE_Lock(fd, MFILE_LOCK_UN), 0);
    EXPECT_EQ(ChildSeesConflict(file, F_WRLCK), 0);
    ::close(fd);
}

TEST_F(LockTest, UpgradeToExclusiveThroughWritableDescriptor) {
    int reader = ::open(file.c_str(), O_RDONLY);
    int writer = ::open(file.c_str(), O_RDWR);
    ASSERT_EQ(MFILE_Lock(reader, MFILE_LOCK_SH), 0);
    ASSERT_EQ(MFILE_Lock(writer, MFILE_LOCK_EX), 0);
    EXPECT_EQ(ChildSeesConflict(file, F_RDLCK), 1);
    ASSERT_EQ(MFILE_Lock(writer, MFILE_LOCK_UN), 0);
    // The outer hold remains, at the strongest mode taken.
    EXPECT_EQ(ChildSeesConflict(file, F_RDLCK), 1);
    ASSERT_EQ(MFILE_Lock(reader, MFILE_LOCK_UN), 0);
    EXPECT_EQ(ChildSeesConflict(file, F_WRLCK), 0);
    ::close(reader);
    ::close(writer);
}

TEST_F(LockTest, WaiterProceedsAfterRelease) {
    int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_EQ(MFILE_Lock(fd, MFILE_LOCK_EX), 0);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int cfd = ::open(file.c_str(), O_RDWR);
        int rc = MFILE_Lock(cfd, MFILE_LOCK_EX);
        char c = rc == 0 ? 'y' : 'n';
        (void)!::write(pipefd[1], &c, 1);
        _exit(0);
    }
    ::close(pipefd[1]);
    // The child is blocked: nothing to read yet.
    fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
    char c = 0;
    usleep(100 * 1000);
    EXPECT_EQ(::read(pipefd[0], &c, 1), -1);
    ASSERT_EQ(MFILE_Lock(fd, MFILE_LOCK_UN), 0);
    fcntl(pipefd[0], F_SETFL, 0);
    ASSERT_EQ(::read(pipefd[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    int status;
    waitpid(pid, &status, 0);
    ::close(fd);
}

// A child process that inherited the writer's descriptor is another
// process: locking through that descriptor waits, and neither its lock nor
// its release may touch the parent's hold.
TEST_F(LockTest, ChildLockingAnInheritedDescriptorWaits) {
    int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_EQ(MFILE_Lock(fd, MFILE_LOCK_EX), 0);
    for (int op : {MFILE_LOCK_SH, MFILE_LOCK_EX}) {
        int status = RunInChild([&] {
            alarm(1);  // still waiting after a second: the lock held
            MFILE_Lock(fd, op);
            MFILE_Lock(fd, MFILE_LOCK_UN);
            return 0;
        });
        EXPECT_EQ(status, 128 + SIGALRM) << "mode " << op << " did not wait for the parent";
        EXPECT_EQ(ChildSeesConflict(file, F_RDLCK), 1) << "mode " << op << " released the parent's hold";
    }
    ASSERT_EQ(MFILE_Lock(fd, MFILE_LOCK_UN), 0);
    ::close(fd);
}

TEST_F(LockTest, ExclusiveOnReadOnlyDescriptorFails) {
    int fd = ::open(file.c_str(), O_RDONLY);
    EXPECT_EQ(MFILE_Lock(fd, MFILE_LOCK_EX), -1);
    EXPECT_EQ(MFILE_Lock(-1, MFILE_LOCK_SH), -1);
    EXPECT_EQ(MFILE_Lock(fd, 3), -1);
    ::close(fd);
}

}  // namespace
