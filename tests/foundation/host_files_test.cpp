// tw::LockedFile and tw::AtomicFile: a lock waited for on a file that was
// replaced ends on the new file, the bounded reopen, and the owner, mode
// and durability rules of a rewrite.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "foundation/host/atomic_file.h"
#include "foundation/host/io.h"
#include "foundation/host/locked_file.h"
#include "foundation/storage_layout.h"
#include "crash_points.h"
#include "tw_test.h"

namespace {

using twtest::ReadFile;
using twtest::RootTest;
using twtest::Child;
using twtest::WriteFile;

struct stat StatOf(const std::string &path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
}

// Replaces path by rename with a new file holding text, locked exclusively
// before it takes the name; returns that lock.
tw::LockedFile ReplaceLocked(const std::string &path, const char *text) {
    tw::AtomicFile::Options opt;
    opt.locked = true;
    tw::AtomicFile out(path.c_str(), 0600, opt);
    out.write(text);
    if (out.commit() != 0) return tw::LockedFile();
    return out.take_locked();
}

class LockedFileTest : public RootTest {
protected:
    std::string file = root.path("data");
};

// The waiter opened the old file before it was replaced; once granted the
// old lock it must notice and end up holding (and reading) the new file.
TEST_F(LockedFileTest, WaiterOnReplacedFileEndsOnTheNewOne) {
    WriteFile(file, "old", 0600);
    tw::LockedFile held;
    ASSERT_TRUE(held.open(file.c_str(), O_RDWR, 0, MFILE_LOCK_EX));
    Child opener([&] {
        tw::LockedFile f;
        if (!f.open(file.c_str(), O_RDWR, 0, MFILE_LOCK_EX)) return 1;
        char buf[8] = {};
        if (pread(f.fd(), buf, sizeof buf - 1, 0) != 3 || std::string(buf) != "new") return 2;
        return f.st().st_ino == StatOf(file).st_ino ? 0 : 3;
    });
    ASSERT_TRUE(twtest::WaitForLockWaiter(held.st().st_dev, held.st().st_ino));
    ASSERT_EQ(TW_FileRewrite(file.c_str(), "new", 3, 0600), 0);
    held.reset();
    EXPECT_EQ(opener.Wait(), 0);
}

// A file removed while the opener waited: without O_CREAT the open fails
// with ENOENT; with it, a fresh file is created and locked.
TEST_F(LockedFileTest, FileRemovedWhileWaiting) {
    for (int create : {0, O_CREAT}) {
        WriteFile(file, "old", 0600);
        tw::LockedFile held;
        ASSERT_TRUE(held.open(file.c_str(), O_RDWR, 0, MFILE_LOCK_EX));
        Child opener([&] {
            tw::LockedFile f;
            bool ok = f.open(file.c_str(), O_RDWR | create, 0600, MFILE_LOCK_EX);
            if (!create) return !ok && errno == ENOENT ? 0 : 1;
            return ok && f.st().st_size == 0 && f.st().st_ino == StatOf(file).st_ino ? 0 : 2;
        });
        ASSERT_TRUE(twtest::WaitForLockWaiter(held.st().st_dev, held.st().st_ino));
        ASSERT_EQ(unlink(file.c_str()), 0);
        held.reset();
        EXPECT_EQ(opener.Wait(), 0) << "O_CREAT " << (create != 0);
    }
}

// Every round the opener waits on a file that is replaced before it gets
// the lock: without the time part of the bound it gives up with EAGAIN
// after exactly kMaxRounds rounds.
TEST_F(LockedFileTest, EndlessReplacementGivesEagainAfterTheBound) {
    WriteFile(file, "0", 0600);
    tw::LockedFile held;
    ASSERT_TRUE(held.open(file.c_str(), O_RDWR, 0, MFILE_LOCK_EX));
    Child opener([&] {
        tw::LockedFile::SetPatienceForTest(0);
        tw::LockedFile f;
        return !f.open(file.c_str(), O_RDWR, 0, MFILE_LOCK_EX) && errno == EAGAIN ? 0 : 1;
    });
    int rounds = 0;
    for (;; ++rounds) {
        ASSERT_LE(rounds, tw::LockedFile::kMaxRounds);
        // Either the opener waits on the file we hold, or it has given up.
        bool waiting = false;
        ASSERT_TRUE(twtest::WaitFor([&] {
            waiting = twtest::LocksOn(held.st().st_dev, held.st().st_ino).waiting > 0;
            return waiting || opener.Ended();
        })) << "the opener neither waits nor ends";
        if (!waiting) break;
        tw::LockedFile next = ReplaceLocked(file, "n");
        ASSERT_TRUE(next.held());
        held = std::move(next);  // releases the old file's lock
    }
    EXPECT_EQ(rounds, tw::LockedFile::kMaxRounds);
    EXPECT_EQ(opener.Wait(), 0) << "the opener did not fail with EAGAIN";
}

TEST_F(LockedFileTest, RefusesWhatItCannotHold) {
    struct Case {
        const char *name;
        int flags;
        int op;
        int err;
    } cases[] = {
        {"missing", O_RDONLY, MFILE_LOCK_SH, ENOENT},
        {"dir", O_RDONLY, MFILE_LOCK_SH, EINVAL},
        {"data", O_RDONLY, MFILE_LOCK_EX, EBADF},  // exclusive needs a writable descriptor
    };
    twtest::MakeDirs(root.path("dir"));
    WriteFile(file, "x", 0600);
    for (const Case &c : cases) {
        tw::LockedFile f;
        errno = 0;
        EXPECT_FALSE(f.open(root.path(c.name).c_str(), c.flags, 0, c.op)) << c.name;
        EXPECT_EQ(errno, c.err) << c.name;
        EXPECT_FALSE(f.held()) << c.name;
    }
}

class AtomicFileTest : public RootTest {
protected:
    std::string file = root.path("data");
};

// The mode a rewrite leaves, whatever the umask: the old file's permission
// bits, set-ID and sticky bits only when named, the caller's mode for a new
// file or when told so.
TEST_F(AtomicFileTest, ModeOfTheRewrittenFile) {
    struct Case {
        int old_mode;  // -1: no old file
        mode_t mode;
        mode_t keep_bits;
        bool caller_mode;
        mode_t want;
    } cases[] = {
        {0600, 0644, 0, false, 0600},
        {0640, 0600, 0, false, 0640},
        {04755, 0600, 0, false, 0755},
        {06711, 0600, 0, false, 0711},
        {01644, 0600, 0, false, 0644},
        {04600, 0600, S_ISUID, false, 04600},
        {02600, 0600, S_ISUID, false, 0600},
        {0600, 0644, 0, true, 0644},
        {-1, 0640, 0, false, 0640},
        {-1, 04640, S_ISUID, false, 0640},
    };
    mode_t mask = umask(077);
    for (const Case &c : cases) {
        unlink(file.c_str());
        if (c.old_mode >= 0) {
            WriteFile(file, "old", 0600);
            ASSERT_EQ(chmod(file.c_str(), static_cast<mode_t>(c.old_mode)), 0);
        }
        tw::AtomicFile::Options opt;
        opt.keep_bits = c.keep_bits;
        opt.caller_mode = c.caller_mode;
        tw::AtomicFile out(file.c_str(), c.mode, opt);
        out.write("new");
        ASSERT_EQ(out.commit(), 0);
        EXPECT_EQ(StatOf(file).st_mode & 07777, c.want) << std::oct << "old " << c.old_mode << " mode " << c.mode;
        EXPECT_EQ(ReadFile(file), "new");
    }
    umask(mask);
}

// As root a rewrite keeps the old file's owner (an index rebuilt by a root
// daemon stays the mail user's); without the right to change owners the
// rewrite still succeeds and the file is the writer's.
TEST_F(AtomicFileTest, OwnerOfTheRewrittenFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create files of another owner";
    WriteFile(file, "old", 0640);
    ASSERT_EQ(chown(file.c_str(), 1234, 4321), 0);
    ASSERT_EQ(TW_FileRewrite(file.c_str(), "new", 3, 0600), 0);
    EXPECT_EQ(StatOf(file).st_uid, 1234u);
    EXPECT_EQ(StatOf(file).st_gid, 4321u);
    EXPECT_EQ(StatOf(file).st_mode & 07777, 0640u);

    ASSERT_EQ(chmod(root.dir().c_str(), 0777), 0);
    ASSERT_EQ(chown(file.c_str(), 4321, 4321), 0);
    int status = twtest::RunInChild([&] {
        if (setgid(1234) != 0 || setuid(1234) != 0) return 10;
        return TW_FileRewrite(file.c_str(), "mine", 4, 0600) == 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(StatOf(file).st_uid, 1234u);
    EXPECT_EQ(ReadFile(file), "mine");
}

// The last fault point of a rewrite is the sync of the directory after the
// rename: the new content is in place, so the rewrite stands; the failure
// is logged and told by dir_sync_failed(). One point earlier is the rename
// itself: the old file stays and the rewrite fails.
TEST_F(AtomicFileTest, FailuresOfTheLastStepsAreReported) {
    WriteFile(file, "old", 0600);
    tw::fault::StartCounting();
    ASSERT_EQ(TW_FileRewrite(file.c_str(), "one", 3, 0600), 0);
    long points = tw::fault::Counted();
    ASSERT_GE(points, 3);

    tw::fault::Set(points - 1, tw::fault::kFail);  // the rename
    EXPECT_EQ(TW_FileRewrite(file.c_str(), "two", 3, 0600), -1);
    EXPECT_EQ(ReadFile(file), "one");

    tw::fault::Set(points, tw::fault::kFail);  // the directory sync
    tw::AtomicFile out(file.c_str(), 0600);
    out.write("three");
    EXPECT_EQ(out.commit(), 0);
    EXPECT_TRUE(out.renamed());
    EXPECT_TRUE(out.dir_sync_failed());
    EXPECT_EQ(ReadFile(file), "three");
    EXPECT_NE(ReadFile(root.path("log/error.log")).find("directory sync after replacing"), std::string::npos);
    tw::fault::Set(0, tw::fault::kFail);
}

// A file that must be new: commit_new() makes it under its name (locked
// from the moment it appears when asked), refuses a name that is taken
// without touching that file, and leaves no temporary file either way.
TEST_F(AtomicFileTest, NewFileNeverReplacesOne) {
    auto temps = [&] {
        int n = 0;
        for (const auto &[rel, unused] : twtest::ReadTree(root.dir())) n += rel.rfind("data.tmp", 0) == 0;
        return n;
    };
    tw::AtomicFile::Options opt;
    opt.locked = true;
    tw::AtomicFile first(file.c_str(), 0640, opt);
    first.write("first");
    ASSERT_EQ(first.commit_new(), 0);
    tw::LockedFile held = first.take_locked();
    ASSERT_TRUE(held.held());
    EXPECT_EQ(ReadFile(file), "first");
    EXPECT_EQ(StatOf(file).st_mode & 07777, 0640u);
    EXPECT_EQ(twtest::RunInChild([&] {
                  tw::LockedFile other;
                  return !other.open(file.c_str(), O_RDWR, 0, MFILE_LOCK_EX | MFILE_LOCK_NB) ? 0 : 1;
              }),
              0)
        << "the new file was not locked";

    {
        tw::AtomicFile second(file.c_str(), 0600);
        second.write("second");
        errno = 0;
        EXPECT_EQ(second.commit_new(), -1);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_FALSE(second.renamed());
    }
    EXPECT_EQ(ReadFile(file), "first");
    EXPECT_EQ(temps(), 0);
}

// The host services learn where the error log is from the core when the root
// is read, and ask for it at each line: after a reload, the lines of a
// refused oversized read go to the new root's log, not the old one's.
TEST_F(RootTest, HostFailuresAreLoggedUnderTheCurrentRoot) {
    auto refuse_big_file = [](const std::string &dir) {
        std::string big = dir + "/big.txt";
        WriteFile(big, "");
        ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(tw::layout::kCachedTextCap) + 1), 0);
        char *text = nullptr;
        int len = 0;
        EXPECT_NE(MSHM_FileRead(big.c_str(), &text, &len, 0), 0);
    };
    refuse_big_file(root.dir());
    std::string first_log = root.path("log/error.log");
    EXPECT_NE(ReadFile(first_log).find(root.path("big.txt") + ": 4194305 bytes, over the cap"), std::string::npos)
        << ReadFile(first_log);

    twtest::TempRoot second;
    std::string before = ReadFile(first_log);
    refuse_big_file(second.dir());
    EXPECT_EQ(ReadFile(first_log), before);
    EXPECT_NE(ReadFile(second.path("log/error.log")).find(second.path("big.txt") + ": 4194305 bytes, over the cap"),
              std::string::npos);
}

}  // namespace
