// The password file: record layout, reading through the 60-second cache,
// the three ways of writing, and failures that must be reported.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "foundation/host/clock.h"
#include "accounts_fixture.h"

namespace {

using acctest::AccountsTest;
using twtest::ReadFile;
using twtest::RunInChild;
using twtest::WriteFile;

PasswordRecord Zero() {
    PasswordRecord rec;
    memset(&rec, 0, sizeof rec);
    return rec;
}

std::string Bytes(const PasswordRecord &rec) {
    std::string b(76, '\0');
    memcpy(b.data(), rec.crypted, 64);
    for (int i = 0; i < 4; ++i) b[64 + i] = static_cast<char>(rec.extra_quota >> (8 * i));
    b[68] = static_cast<char>(rec.level);
    b[71] = static_cast<char>(rec.flags);
    return b;
}

// Files in a directory whose names start with prefix.
int CountEntries(const std::string &dir, const std::string &prefix) {
    int n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) ++n;
        closedir(d);
    }
    return n;
}

TEST_F(AccountsTest, NewRecordBytesAndPermissions) {
    ASSERT_EQ(MakeUserHome("alice", nullptr), 0);
    ASSERT_EQ(CreatePass("alice", "secret", 0x01020304, 3), 0);
    std::string raw = ReadFile(PassFile("alice"));
    ASSERT_EQ(raw.size(), 76u);
    EXPECT_EQ(ModeOf(PassFile("alice")), 0600);
    std::string hash(raw.c_str());
    EXPECT_EQ(hash.rfind("$1$", 0), 0u);
    EXPECT_EQ(hash.size(), 32u);
    EXPECT_EQ(raw.find_first_not_of('\0', hash.size()), 64u) << "hash NUL-padded to 64 bytes";
    EXPECT_EQ(raw.substr(64, 4), std::string("\x04\x03\x02\x01", 4)) << "extra_quota little-endian at 64";
    EXPECT_EQ(raw[68], 3) << "level at 68";
    EXPECT_EQ(raw.substr(69), std::string(7, '\0')) << "reserved bytes and flags (71) zero";

    PasswordRecord rec = Zero();
    ASSERT_EQ(ReadPass("alice", &rec), 0);
    EXPECT_STREQ(rec.crypted, hash.c_str());
    EXPECT_EQ(rec.extra_quota, 0x01020304u);
    EXPECT_EQ(rec.level, 3);
    EXPECT_EQ(password_compare("alice", "secret", rec.crypted), 1);

    // Flags written by WritePass land at byte 71.
    rec.flags = USER_FLAG_MUST_CHANGE;
    ASSERT_EQ(WritePass("alice", &rec), 0);
    EXPECT_EQ(ReadFile(PassFile("alice"))[71], USER_FLAG_MUST_CHANGE);
}

TEST_F(AccountsTest, ReadPassOfShortLongSuspendedAndMissingFiles) {
    ASSERT_EQ(MakeUserHome("alice", nullptr), 0);
    PasswordRecord full = Zero();
    strcpy(full.crypted, "ab01234567890");
    full.level = 2;
    std::string bytes = Bytes(full);

    PasswordRecord rec = Zero();
    errno = 0;
    EXPECT_EQ(ReadPass("alice", &rec), -1);
    EXPECT_EQ(errno, ENOENT);

    WriteFile(PassFile("alice"), bytes.substr(0, 75), 0600);
    EXPECT_EQ(ReadPass("alice", &rec), 1);
    EXPECT_STREQ(rec.crypted, "ab01234567890") << "what was read is handed back";

    WriteFile(PassFile("alice"), bytes + "trailing", 0600);
    rec = Zero();
    EXPECT_EQ(ReadPass("alice", &rec), 0);
    EXPECT_EQ(rec.level, 2);

    // Suspended: the record is filled but reported unusable, and not cached.
    tw::PinNowForTest(1000000);
    ASSERT_EQ(unlink(PassFile("alice").c_str()), 0);
    WriteFile(PassFile("alice"), bytes, 04600);
    ASSERT_EQ(chmod(PassFile("alice").c_str(), 04600), 0);
    rec = Zero();
    EXPECT_EQ(ReadPass("alice", &rec), 1);
    EXPECT_EQ(rec.level, 2);
    EXPECT_EQ(ReadPass("alice", &rec), 1) << "the suspended record must not be served from the cache";
    ASSERT_EQ(chmod(PassFile("alice").c_str(), 0600), 0);
    EXPECT_EQ(ReadPass("alice", &rec), 0) << "a suspended read must not fill the cache";

    // A damaged file without a NUL in the hash field (read after the cache
    // entry aged): the string handed back ends inside the field.
    tw::PinNowForTest(1000060);
    WriteFile(PassFile("alice"), std::string(PASSWD_RECORD_SIZE, 'A'), 0600);
    rec = Zero();
    EXPECT_EQ(ReadPass("alice", &rec), 0);
    EXPECT_EQ(strnlen(rec.crypted, sizeof rec.crypted), 63u);
    EXPECT_EQ(password_compare("alice", "AA", rec.crypted), 0);
    tw::PinNowForTest(0);
}

TEST_F(AccountsTest, ReadCacheServesSixtySecondsAndOwnWritesAtOnce) {
    int64_t clock = 1000000;
    tw::PinNowForTest(clock);
    MakeAccount("alice");
    MakeAccount("bob");
    PasswordRecord rec = Zero();
    ASSERT_EQ(ReadPass("alice", &rec), 0);
    EXPECT_EQ(rec.level, 1);

    // Another process changes the file: unseen for 59 seconds, seen at 60.
    PasswordRecord changed = rec;
    changed.level = 4;
    WriteFile(PassFile("alice"), Bytes(changed), 0600);
    tw::PinNowForTest(clock += 59);
    ASSERT_EQ(ReadPass("alice", &rec), 0);
    EXPECT_EQ(rec.level, 1);
    tw::PinNowForTest(clock += 1);
    ASSERT_EQ(ReadPass("alice", &rec), 0);
    EXPECT_EQ(rec.level, 4);

    // A write for another user leaves the entry; one for the same user does not.
    changed.level = 5;
    WriteFile(PassFile("alice"), Bytes(changed), 0600);
    PasswordRecord other = Zero();
    ASSERT_EQ(WritePass("bob", &other), 0);
    ASSERT_EQ(ReadPass("alice", &rec), 0);
    EXPECT_EQ(rec.level, 4);
    changed.level = 0;
    ASSERT_EQ(WritePass("alice", &changed), 0);
    ASSERT_EQ(ReadPass("alice", &rec), 0);
    EXPECT_EQ(rec.level, 0);

    // Another user's read empties the single entry.
    ASSERT_EQ(ReadPass("bob", &rec), 0);
    changed.level = 3;
    WriteFile(PassFile("alice"), Bytes(changed), 0600);
    ASSERT_EQ(ReadPass("alice", &rec), 0);
    EXPECT_EQ(rec.level, 3);
    tw::PinNowForTest(0);
}

// Drops CAP_FSETID, as a web server's unprivileged process lacks it: the
// kernel then clears set-user-ID when such a process truncates or writes.
bool DropFsetid() {
    __user_cap_header_struct hdr = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &hdr, data) != 0) return false;
    data[0].effective &= ~(1u << CAP_FSETID);
    return syscall(SYS_capset, &hdr, data) == 0;
}

TEST_F(AccountsTest, WritePassKeepsTheSuspensionMark) {
    MakeAccount("alice");
    std::string path = PassFile("alice");
    ASSERT_EQ(chmod(path.c_str(), 04600), 0);
    int status = RunInChild([&] {
        if (!DropFsetid()) return 10;
        // The fault this guards against: a plain rewrite loses the mark.
        std::string probe = root.path("probe");
        WriteFile(probe, "x", 0600);
        chmod(probe.c_str(), 04600);
        WriteFile(probe, "y", 0600);
        if (ModeOf(probe) & S_ISUID) return 11;  // kernel kept it: nothing to show
        PasswordRecord rec = Zero();
        rec.level = 2;
        if (WritePass("alice", &rec) != 0) return 12;
        if (ModeOf(path) != 04600) return 13;
        // A write that fails after the truncation keeps the mark too.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {10, 10};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 14;
        if (WritePass("alice", &rec) != -1) return 15;
        return ModeOf(path) == 04600 ? 0 : 16;
    });
    if (status == 10 || status == 11) GTEST_SKIP() << "cannot drop CAP_FSETID here (" << status << ")";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(user_exist("alice"), 2);
}

TEST_F(AccountsTest, FailedWritesReportFailureAndKeepTheOldFile) {
    MakeAccount("alice", "old");
    std::string path = PassFile("alice");
    std::string before = ReadFile(path);
    // A file-size limit makes every write of the record fail.
    int status = RunInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {10, 10};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 10;
        PasswordRecord rec = Zero();
        if (UpdatePass2("alice", &rec) != -1) return 1;
        if (UpdatePass("alice", "new", 0, 1) != -1) return 2;
        if (ReadFile(path) != before) return 3;  // replacement failed: old file whole
        if (WritePass("alice", &rec) != -1) return 4;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(CountEntries(Home("alice"), ".passwd."), 0) << "temporary files removed";

    // A rename that cannot happen (the target is a directory) is a failure.
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    PasswordRecord rec = Zero();
    EXPECT_EQ(UpdatePass2("alice", &rec), -1);
    EXPECT_EQ(CountEntries(Home("alice"), ".passwd."), 0);
}

TEST_F(AccountsTest, ReplacementsClearFlagsAndTheMarkAndAreSeenAtOnce) {
    MakeAccount("alice", "old");
    PasswordRecord rec = Zero();
    ASSERT_EQ(ReadPass("alice", &rec), 0);
    rec.flags = USER_FLAG_NEVER_EXPIRE;
    ASSERT_EQ(WritePass("alice", &rec), 0);
    ASSERT_EQ(chmod(PassFile("alice").c_str(), 04600), 0);

    ASSERT_EQ(UpdatePass("alice", "new", 7, 2), 0);
    EXPECT_EQ(ModeOf(PassFile("alice")), 0600) << "a replacement drops the suspension mark";
    ASSERT_EQ(ReadPass("alice", &rec), 0);
    EXPECT_EQ(rec.flags, 0);
    EXPECT_EQ(rec.extra_quota, 7u);
    EXPECT_EQ(password_compare("alice", "new", rec.crypted), 1);
    EXPECT_EQ(password_compare("alice", "old", rec.crypted), 0);

    rec.flags = USER_FLAG_NEVER_EXPIRE | USER_FLAG_MUST_CHANGE;
    ASSERT_EQ(UpdatePass2("alice", &rec), 0);
    PasswordRecord again = Zero();
    ASSERT_EQ(ReadPass("alice", &again), 0);
    EXPECT_EQ(again.flags, rec.flags);
}

TEST_F(AccountsTest, EmptyPasswordStoresAnEmptyHashThatNothingMatches) {
    MakeAccount("alice", "");
    PasswordRecord rec = Zero();
    ASSERT_EQ(ReadPass("alice", &rec), 0);
    EXPECT_STREQ(rec.crypted, "");
    for (const char *attempt : {"", "x", "secret"}) EXPECT_EQ(password_compare("alice", attempt, rec.crypted), 0);
}

TEST_F(AccountsTest, TouchPassMarksTheLastLogin) {
    MakeAccount("alice");
    struct timespec old_times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, PassFile("alice").c_str(), old_times, 0), 0);
    time_t before = time(nullptr);
    ASSERT_EQ(TouchPass("alice"), 0);
    struct stat st;
    ASSERT_EQ(stat(PassFile("alice").c_str(), &st), 0);
    EXPECT_GE(st.st_mtime, before);
    EXPECT_EQ(TouchPass("nobody"), -1);
}

}  // namespace
