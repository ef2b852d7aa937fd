// MFILE_Lock across processes: nested holds through a second descriptor must
// neither downgrade nor release the outer lock.
#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "foundation/host/locked_file.h"
#include "tw_test.h"

namespace {

using twtest::RootTest;
using twtest::Child;
using twtest::Pipe;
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
    struct stat st {};
    void SetUp() override {
        twtest::WriteFile(file, "x");
        stat(file.c_str(), &st);
    }
    twtest::LockCounts Locks() const { return twtest::LocksOn(st.st_dev, st.st_ino); }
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

// A shared hold taken through a read-only descriptor, upgraded through a
// writable one while another reader still holds the file: the upgrade
// waits with its read lock kept, and a writer that was already waiting
// does not get in between.
TEST_F(LockTest, UpgradeKeepsTheSharedHoldUntilExclusive) {
    Pipe b_ready, b_leave, a_ready, a_go, a_leave, order;
    Child b([&] {
        int fd = ::open(file.c_str(), O_RDONLY);
        if (MFILE_Lock(fd, MFILE_LOCK_SH) != 0) return 1;
        b_ready.Send();
        b_leave.Receive();
        return MFILE_Lock(fd, MFILE_LOCK_UN);
    });
    Child a([&] {
        int ro = ::open(file.c_str(), O_RDONLY);
        if (MFILE_Lock(ro, MFILE_LOCK_SH) != 0) return 1;
        a_ready.Send();
        a_go.Receive();
        int rw = ::open(file.c_str(), O_RDWR);
        if (MFILE_Lock(rw, MFILE_LOCK_EX) != 0) return 2;
        order.Send('A');
        a_leave.Receive();
        MFILE_Lock(rw, MFILE_LOCK_UN);
        return MFILE_Lock(ro, MFILE_LOCK_UN);
    });
    ASSERT_EQ(b_ready.Receive(), '.');
    ASSERT_EQ(a_ready.Receive(), '.');
    EXPECT_EQ(Locks().read, 2);
    Child c([&] {
        int fd = ::open(file.c_str(), O_RDWR);
        if (MFILE_Lock(fd, MFILE_LOCK_EX) != 0) return 1;
        order.Send('C');
        return MFILE_Lock(fd, MFILE_LOCK_UN);
    });
    ASSERT_TRUE(twtest::WaitFor([&] { return Locks().waiting == 1; }));  // the writer waits
    a_go.Send();
    ASSERT_TRUE(twtest::WaitFor([&] { return Locks().waiting == 2; }));  // so does the upgrade
    EXPECT_EQ(Locks().read, 2) << "the upgrade let go of its shared lock while it waited";
    b_leave.Send();
    EXPECT_EQ(order.Receive(), 'A') << "a writer got in between";
    EXPECT_EQ(Locks().write, 1);
    a_leave.Send();
    EXPECT_EQ(order.Receive(), 'C');
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
    EXPECT_EQ(c.Wait(), 0);
}

// When the shared hold could only get a read-only description (the file is
// not writable for the process), the upgrade is refused with ENOLCK and the
// shared lock stays held.
TEST_F(LockTest, UpgradeThatCannotConvertKeepsTheSharedHold) {
    int status = RunInChild([&] {
        int ro = ::open(file.c_str(), O_RDONLY);
        int rw = ::open(file.c_str(), O_RDWR);
        if (ro < 0 || rw < 0 || chmod(file.c_str(), 0444) != 0) return 10;
        if (geteuid() == 0 && (setgid(1234) != 0 || setuid(1234) != 0)) return 11;
        if (MFILE_Lock(ro, MFILE_LOCK_SH) != 0) return 1;
        errno = 0;
        if (MFILE_Lock(rw, MFILE_LOCK_EX) != -1 || errno != ENOLCK) return 2;
        twtest::LockCounts held = Locks();
        if (held.read != 1 || held.write != 0) return 3;
        if (MFILE_Lock(ro, MFILE_LOCK_UN) != 0) return 4;
        return Locks().read == 0 ? 0 : 5;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(LockTest, WaiterProceedsAfterRelease) {
    int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_EQ(MFILE_Lock(fd, MFILE_LOCK_EX), 0);
    Pipe got;
    Child waiter([&] {
        int cfd = ::open(file.c_str(), O_RDWR);
        got.Send(MFILE_Lock(cfd, MFILE_LOCK_EX) == 0 ? 'y' : 'n');
        return 0;
    });
    // Blocked in the lock wait, not past it.
    ASSERT_TRUE(twtest::WaitFor([&] { return Locks().waiting == 1 || waiter.Ended(); }));
    ASSERT_EQ(Locks().waiting, 1) << "the waiter did not wait";
    ASSERT_EQ(MFILE_Lock(fd, MFILE_LOCK_UN), 0);
    EXPECT_EQ(got.Receive(), 'y');
    EXPECT_EQ(waiter.Wait(), 0);
    ::close(fd);
}

// A child process that inherited the writer's descriptor is another
// process: locking through that descriptor waits, and neither its lock nor
// its ending may touch the parent's hold. The parent's hold is taken both
// ways: MFILE_Lock on a descriptor of the caller's, and tw::LockedFile,
// whose lock is carried by a duplicate of the description it opened (the
// one the child inherits).
TEST_F(LockTest, ChildLockingAnInheritedDescriptorWaits) {
    for (bool through_locked_file : {false, true}) {
        SCOPED_TRACE(through_locked_file ? "tw::LockedFile" : "MFILE_Lock");
        tw::LockedFile held;
        int fd = -1;
        if (through_locked_file) {
            ASSERT_TRUE(held.open(file.c_str(), O_RDWR, 0, MFILE_LOCK_EX));
            fd = held.fd();
        } else {
            fd = ::open(file.c_str(), O_RDWR);
            ASSERT_EQ(MFILE_Lock(fd, MFILE_LOCK_EX), 0);
        }
        for (int op : {MFILE_LOCK_SH, MFILE_LOCK_EX}) {
            Child locker([&] {
                MFILE_Lock(fd, op);
                MFILE_Lock(fd, MFILE_LOCK_UN);
                return 0;
            });
            // At least the child's request waits (the kernel may still list
            // the request of the child killed in the previous round).
            ASSERT_TRUE(twtest::WaitFor([&] { return Locks().waiting >= 1 || locker.Ended(); }));
            EXPECT_GE(Locks().waiting, 1) << "mode " << op << " did not wait for the parent";
            EXPECT_EQ(locker.Kill(SIGKILL), 128 + SIGKILL) << "mode " << op << " got past the parent's hold";
            EXPECT_EQ(ChildSeesConflict(file, F_RDLCK), 1) << "mode " << op << " released the parent's hold";
        }
        if (through_locked_file) {
            held.reset();
        } else {
            ASSERT_EQ(MFILE_Lock(fd, MFILE_LOCK_UN), 0);
            ::close(fd);
        }
        EXPECT_EQ(ChildSeesConflict(file, F_WRLCK), 0);
    }
}

// A shared hold taken by tw::LockedFile is upgraded in place through a
// writable descriptor whatever the open's own access mode (the description
// it locks through can carry a write lock when the file is writable), and
// closing the descriptor it handed over keeps the hold until the release.
TEST_F(LockTest, LockedFileHoldUpgradesAndOutlivesItsDescriptor) {
    for (int access : {O_RDONLY, O_RDWR}) {
        SCOPED_TRACE(access == O_RDONLY ? "read-only open" : "read-write open");
        tw::LockedFile shared;
        ASSERT_TRUE(shared.open(file.c_str(), access, 0, MFILE_LOCK_SH));
        EXPECT_EQ(ChildSeesConflict(file, F_RDLCK), 0);
        int writer = ::open(file.c_str(), O_RDWR);
        ASSERT_EQ(MFILE_Lock(writer, MFILE_LOCK_EX), 0) << "upgrade refused: " << errno;
        EXPECT_EQ(ChildSeesConflict(file, F_RDLCK), 1);
        ASSERT_EQ(MFILE_Lock(writer, MFILE_LOCK_UN), 0);
        ::close(writer);

        ::close(shared.release());
        EXPECT_EQ(ChildSeesConflict(file, F_RDLCK), 1) << "closing the handed-over descriptor dropped the hold";
        int again = ::open(file.c_str(), O_RDONLY);
        ASSERT_EQ(MFILE_Lock(again, MFILE_LOCK_UN), 0);  // the last hold goes
        EXPECT_EQ(ChildSeesConflict(file, F_WRLCK), 0);
        ::close(again);
    }
}

TEST_F(LockTest, ExclusiveOnReadOnlyDescriptorFails) {
    int fd = ::open(file.c_str(), O_RDONLY);
    EXPECT_EQ(MFILE_Lock(fd, MFILE_LOCK_EX), -1);
    EXPECT_EQ(MFILE_Lock(-1, MFILE_LOCK_SH), -1);
    EXPECT_EQ(MFILE_Lock(fd, 3), -1);
    ::close(fd);
}

// MFILE_LOCK_NB: one attempt. It fails with EWOULDBLOCK while another
// process holds a conflicting lock and never waits; nested in the same
// process it is a plain nested hold.
TEST_F(LockTest, NonBlockingAttemptFailsInsteadOfWaiting) {
    int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_EQ(MFILE_Lock(fd, MFILE_LOCK_SH), 0);
    auto attempt = [&](int op) {
        return RunInChild([&] {
            int cfd = ::open(file.c_str(), O_RDWR);
            if (MFILE_Lock(cfd, op | MFILE_LOCK_NB) == 0) return 0;
            return errno == EWOULDBLOCK ? 1 : 2;
        });
    };
    EXPECT_EQ(attempt(MFILE_LOCK_EX), 1);
    EXPECT_EQ(attempt(MFILE_LOCK_SH), 0);
    EXPECT_EQ(twtest::LocksOn(st.st_dev, st.st_ino).waiting, 0);
    ASSERT_EQ(MFILE_Lock(fd, MFILE_LOCK_EX | MFILE_LOCK_NB), 0);  // our own upgrade: no other holder
    ASSERT_EQ(MFILE_Lock(fd, MFILE_LOCK_UN), 0);
    ASSERT_EQ(MFILE_Lock(fd, MFILE_LOCK_UN), 0);
    EXPECT_EQ(attempt(MFILE_LOCK_EX), 0);
    EXPECT_EQ(MFILE_Lock(fd, MFILE_LOCK_NB), -1);  // a mode is still needed
    ::close(fd);
}

}  // namespace
