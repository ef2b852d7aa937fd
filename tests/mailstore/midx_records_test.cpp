// Record operations: put, get, delete, updates, summary, handles, rebuild,
// error codes, and the index queue line.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "foundation/host/io.h"
#include "mailstore/midx_format.h"

#include "midx_test_util.h"
#include "tw_test.h"

namespace {

using midxtest::CheckInvariants;
using midxtest::Rec;

// Fixture holding the index open for writing with the journal. Tests that close h reopen it before
// they end, so TearDown still has a handle to close.
class MidxRecords : public twtest::RootTest {
protected:
    std::string path = root.path("usr/inbox.DIR");
    MIDX_HANDLE h;
    void SetUp() override { ASSERT_EQ(MIDX_Open(&h, path.c_str(), MIDX_MODE_WRITE | MIDX_MODE_JOURNAL), 0); }
    void TearDown() override { MIDX_Close(&h); }

    // Puts a record and returns its message ID, built from the index the put wrote into r and from
    // the name. The other calls locate the record by this ID.
    std::string Put(const std::string &name, int32_t date, uint32_t flags = 0, int32_t size = 100) {
        MIDX_REC r = Rec(name, date, flags, size);
        EXPECT_EQ(MIDX_RecPut(&h, &r), 0);
        return MIDX_MsgIDGen(r.index, r.name);
    }
    // Reads the counters under a shared lock. A failed read fails the test but still returns the
    // struct.
    MIDX_INFO Info() {
        MIDX_INFO info;
        EXPECT_EQ(MIDX_InfoGet(&h, &info, MFILE_LOCK_SH), 0);
        return info;
    }
    std::string ErrorLog() { return twtest::ReadFile(root.path("log/error.log")); }
};

TEST_F(MidxRecords, DeleteUpdateAndFlagsKeepCountersExact) {
    // a holds 0x80 (size 100), b holds 0x1000 (size 200), and c holds 0x10|0x100 (size 300).
    // flagcount[k] counts live records with bit k set, so a's 0x80 is counted in flagcount[7].
    std::string a = Put("a", 10, 0x80, 100), b = Put("b", 20, 0x1000, 200), c = Put("c", 30, 0x10 | 0x100, 300);
    MIDX_INFO info = Info();
    EXPECT_EQ(info.count, 3);
    EXPECT_EQ(info.size, 600);
    EXPECT_EQ(info.flagcount[7], 1);

    const size_t before = twtest::ReadFile(path).size();
    ASSERT_EQ(MIDX_RecDel(&h, a.c_str()), 0);
    EXPECT_EQ(twtest::ReadFile(path).size(), before) << "delete leaves the record bytes";
    EXPECT_EQ(MIDX_RecDel(&h, a.c_str()), MIDX_ENOTFOUND);
    MIDX_REC got;
    EXPECT_EQ(MIDX_RecGet(&h, a.c_str(), &got), MIDX_ENOTFOUND);
    // b's 0x1000 bit makes the delete return MIDX_EKEEP and leaves b readable. The counters that
    // follow show only a removed: count 2, size 200 + 300 = 500, and no 0x80 record left.
    EXPECT_EQ(MIDX_RecDel(&h, b.c_str()), MIDX_EKEEP);
    EXPECT_EQ(MIDX_RecGet(&h, b.c_str(), &got), 0);
    info = Info();
    EXPECT_EQ(info.count, 2);
    EXPECT_EQ(info.size, 500);
    EXPECT_EQ(info.flagcount[7], 0);

    MIDX_REC old;
    // Mode 1 clears the bits, and old receives the record as it was before the change.
    ASSERT_EQ(MIDX_XModeUpd(&h, c.c_str(), 0x100 | 0x2, 1, &old), 0);  // clear 0x100 (set) and 0x2 (unset)
    EXPECT_EQ(old.flags & 0x100u, 0x100u) << "old record as it was";
    ASSERT_EQ(MIDX_RecGet(&h, c.c_str(), &got), 0);
    EXPECT_EQ(got.flags & 0x102u, 0u);
    // Mode 0 sets the bits. c then holds 0x10 and 0x4, so flagcount[4] stays at 1, flagcount[2]
    // becomes 1, and the earlier clear has left flagcount[8] at 0.
    ASSERT_EQ(MIDX_XModeUpd(&h, c.c_str(), 0x10 | 0x4, 0, nullptr), 0);  // 0x10 already set
    info = Info();
    EXPECT_EQ(info.flagcount[8], 0);
    EXPECT_EQ(info.flagcount[4], 1);
    EXPECT_EQ(info.flagcount[2], 1);

    // RecUpd replaces the whole record, and the counters follow the difference. The size becomes
    // 200 + 1000 = 1200. Dropping c's 0x10 sets flagcount[4] to 0, and its new 0x80 sets
    // flagcount[7] to 1.
    MIDX_REC upd = got;
    upd.size = 1000;
    upd.date = 99;
    upd.flags = 0x80;
    ASSERT_EQ(MIDX_RecUpd(&h, c.c_str(), &upd), 0);
    ASSERT_EQ(MIDX_RecGet(&h, c.c_str(), &got), 0);
    EXPECT_EQ(got.flags, 0x80u) << "update writes the caller's record unchanged";
    info = Info();
    EXPECT_EQ(info.size, 1200);
    EXPECT_EQ(info.flagcount[7], 1);
    EXPECT_EQ(info.flagcount[4], 0);
    EXPECT_EQ(CheckInvariants(path), "");
    EXPECT_EQ(MIDX_Verify(&h), 0);
}

// Setting bits that are already set changes neither metadata nor header:
// exactly one write, the record's.
TEST_F(MidxRecords, FlagUpdateWithoutChangeWritesOnlyTheRecord) {
    std::string a = Put("a", 1, 0x30);
    // Set(n, kFail) makes the n-th following write fail. With the second write failing, the call
    // still succeeds, so it made at most one write.
    tw::fault::Set(2, tw::fault::kFail);
    EXPECT_EQ(MIDX_XModeUpd(&h, a.c_str(), 0x10, 0, nullptr), 0) << "a second write was attempted";
    // Failing the first write makes the call fail, so that single write is the one the update
    // needs.
    tw::fault::Set(1, tw::fault::kFail);
    EXPECT_EQ(MIDX_XModeUpd(&h, a.c_str(), 0x10, 0, nullptr), -1) << "the record write is the one";
    tw::fault::Set(0, tw::fault::kKill);
    EXPECT_EQ(midxtest::CheckInvariants(path), "");
}

TEST_F(MidxRecords, LocatesByNameWhenIndexIsStaleOrMissing) {
    Put("a", 1);
    Put("b", 2);
    std::string c = Put("c", 3);
    MIDX_REC got;
    for (const char *id : {"c", "@_c", "$$_c", "z9_c"}) {  // no index, wrong index, beyond the file
        ASSERT_EQ(MIDX_RecGet(&h, id, &got), 0) << id;
        EXPECT_EQ(got.date, 3) << id;
    }
    // The name part must match whole: a name that only begins with c is not found.
    EXPECT_EQ(MIDX_RecGet(&h, "@_cc", &got), MIDX_ENOTFOUND);
    // The name is compared within its 20 bytes, exactly and case-sensitively.
    EXPECT_EQ(MIDX_RecGet(&h, "C", &got), MIDX_ENOTFOUND);
}

// The calls run as the array is initialised, in order, so each one sees the index as the earlier
// ones left it. Every bad argument gives -2. A well-formed ID that names no record gives -3 from
// the flag update.
TEST_F(MidxRecords, ErrorCodes) {
    std::string a = Put("a", 1);
    MIDX_REC r = Rec("x", 1), got;
    MIDX_REC bad = Rec("../x", 1);
    struct {
        const char *what;
        int rc;
        int want;
    } cases[] = {
        {"put null handle", MIDX_RecPut(nullptr, &r), -2},
        {"put null record", MIDX_RecPut(&h, nullptr), -2},
        {"put unsafe name", MIDX_RecPut(&h, &bad), -2},
        {"get null out", MIDX_RecGet(&h, a.c_str(), nullptr), -2},
        {"get empty id", MIDX_RecGet(&h, "", &got), -2},
        {"get 17 chars", MIDX_RecGet(&h, "@_abcdefghijklmno", &got), -2},
        {"del control char", MIDX_RecDel(&h, "@_a\x02"), -2},
        {"del null handle", MIDX_RecDel(nullptr, a.c_str()), -2},
        {"upd null record", MIDX_RecUpd(&h, a.c_str(), nullptr), -2},
        {"upd unsafe name", MIDX_RecUpd(&h, a.c_str(), &bad), -2},
        {"flags bad id", MIDX_XModeUpd(&h, "", 1, 0, nullptr), -2},
        {"flags missing", MIDX_XModeUpd(&h, "@_zz", 1, 0, nullptr), -3},
        {"recreate null", MIDX_Recreate(&h, nullptr, 0), -2},
        {"info null", MIDX_InfoGet(&h, nullptr, 0), -2},
    };
    for (auto &c : cases) EXPECT_EQ(c.rc, c.want) << c.what;

    MIDX_HANDLE ro;
    // A read-only handle refuses every write with MIDX_ERDONLY and leaves the file unchanged byte
    // for byte, while reads still work.
    ASSERT_EQ(MIDX_Open(&ro, path.c_str(), MIDX_MODE_RDONLY), 0);
    const std::string before = twtest::ReadFile(path);
    EXPECT_EQ(MIDX_RecPut(&ro, &r), MIDX_ERDONLY);
    EXPECT_EQ(MIDX_RecDel(&ro, a.c_str()), MIDX_ERDONLY);
    EXPECT_EQ(MIDX_RecUpd(&ro, a.c_str(), &r), MIDX_ERDONLY);
    EXPECT_EQ(MIDX_XModeUpd(&ro, a.c_str(), 1, 0, nullptr), MIDX_ERDONLY);
    EXPECT_EQ(MIDX_Recreate(&ro, &r, 1), MIDX_ERDONLY);
    EXPECT_EQ(MIDX_Repair(&ro), MIDX_ERDONLY);
    EXPECT_EQ(twtest::ReadFile(path), before);
    EXPECT_EQ(MIDX_RecGet(&ro, a.c_str(), &got), 0);
    MIDX_Close(&ro);

    // Opening a missing file fails with -1, sets errno to ENOENT and leaves the handle's fd at -1.
    EXPECT_EQ(MIDX_Open(&ro, root.path("usr/absent.DIR").c_str(), MIDX_MODE_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(ro.fd, -1);
    EXPECT_EQ(MIDX_Open(&ro, "", MIDX_MODE_RDONLY), MIDX_EARG);
    EXPECT_EQ(MIDX_Open(nullptr, path.c_str(), 0), MIDX_EARG);
}

TEST_F(MidxRecords, DeleteOnEmptyIndexIsNotFound) {
    // The fixture's open left an empty file. A delete on it reports not found without writing
    // anything, and the info count and block count are both zero.
    EXPECT_EQ(MIDX_RecDel(&h, "@_a"), MIDX_ENOTFOUND);
    EXPECT_EQ(twtest::ReadFile(path).size(), 0u);
    MIDX_INFO info;
    EXPECT_EQ(MIDX_InfoGet(&h, &info, 0), 0);
    EXPECT_EQ(info.count, 0);
    EXPECT_EQ(MIDX_BlkNumGet(&h), 0);
}

TEST_F(MidxRecords, InfoGetReportsUnreadableHeaderAsFailure) {
    Put("a", 1);
    MIDX_Close(&h);
    // A block whose header cannot be read whole.
    ASSERT_EQ(truncate(path.c_str(), 100), 0);
    MIDX_HANDLE ro;
    ASSERT_EQ(MIDX_Open(&ro, path.c_str(), 0), 0);
    MIDX_INFO info;
    // 77 is set first, so the check below shows that the failed call zeroes the counters.
    info.count = 77;
    EXPECT_EQ(MIDX_InfoGet(&ro, &info, MFILE_LOCK_SH), -1);
    EXPECT_EQ(info.count, 0);
    EXPECT_NE(ErrorLog().find("MIDX_InfoGet:read meta header error (" + path + ")"), std::string::npos);
    MIDX_Close(&ro);
    // Reopened so that TearDown closes an open handle.
    ASSERT_EQ(MIDX_Open(&h, path.c_str(), MIDX_MODE_WRITE), 0);
}

TEST_F(MidxRecords, HandlesCloseOnceAndNeverDescriptorZero) {
    MIDX_HANDLE zeroed;
    // A zeroed handle has fd 0. Closing it must leave descriptor 0 open and set fd to -1.
    memset(&zeroed, 0, sizeof zeroed);
    EXPECT_EQ(MIDX_Close(&zeroed), 0);
    EXPECT_NE(fcntl(0, F_GETFD), -1) << "descriptor 0 must survive closing a zeroed handle";
    EXPECT_EQ(zeroed.fd, -1);

    MIDX_HANDLE cleared;
    MIDX_HandleClear(&cleared);
    EXPECT_EQ(cleared.fd, -1);

    MIDX_HANDLE ro;
    ASSERT_EQ(MIDX_Open(&ro, path.c_str(), 0), 0);
    int fd = ro.fd;
    // Close sets fd to -1, so a second close finds nothing to close, even if open() has since
    // handed out the same number.
    EXPECT_EQ(MIDX_Close(&ro), 0);
    EXPECT_EQ(ro.fd, -1);
    int reuse = ::open("/dev/null", O_RDONLY);  // likely takes the same number
    EXPECT_EQ(MIDX_Close(&ro), 0);
    EXPECT_NE(fcntl(reuse, F_GETFD), -1) << "second close must not close a reused descriptor " << fd;
    ::close(reuse);
    EXPECT_EQ(MIDX_Close(nullptr), MIDX_EARG);
}

TEST_F(MidxRecords, RecreateCompactsAndRenumbers) {
    std::vector<std::string> ids;
    // Five records r0..r4, each of size 10, with r3 holding 0x80. Deleting r1 leaves four.
    for (int i = 0; i < 5; ++i) ids.push_back(Put("r" + std::to_string(i), 100 + i, i == 3 ? 0x80 : 0, 10));
    ASSERT_EQ(MIDX_RecDel(&h, ids[1].c_str()), 0);
    MIDX_REC *list = nullptr;
    int n = 0;
    ASSERT_EQ(MIDX_RecListGet(&h, &list, &n, nullptr), 4);
    ASSERT_EQ(MIDX_Recreate(&h, list, n), 0);
    free(list);
    // Recreate writes only the given records: 16384 bytes before the records plus four 296-byte
    // records. The header then shows count 4, no deleted slots and hint 4.
    EXPECT_EQ(twtest::ReadFile(path).size(), 16384u + 4 * 296u);
    EXPECT_EQ(CheckInvariants(path), "");
    MIDX_HDR hdr;
    ASSERT_EQ(MIDX_MetaHdrGet(&h, 0, &hdr), 0);
    EXPECT_EQ(hdr.count, 4);
    EXPECT_EQ(hdr.deleted, 0);
    EXPECT_EQ(hdr.hint, 4);
    MIDX_REC got;
    ASSERT_EQ(MIDX_RecGet(&h, "$_r2", &got), 0) << "r2 moved to index 1";
    // The handle follows the new file: a put lands in it.
    MIDX_REC r = Rec("r5", 105);
    ASSERT_EQ(MIDX_RecPut(&h, &r), 0);
    // The next put takes slot 4, right after the four rebuilt records.
    EXPECT_EQ(r.index, 4);
    ASSERT_EQ(MIDX_Recreate(&h, list, 0), 0);
    // A rebuild with no records leaves an empty file.
    EXPECT_EQ(twtest::ReadFile(path).size(), 0u);
}

// A rebuild keeps the index's mode and, run as root by a daemon, its
// owner: the mail user must still be able to open it.
TEST_F(MidxRecords, RecreateKeepsModeAndOwner) {
    Put("a", 1);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const bool root_user = geteuid() == 0;
    if (root_user) {
        // Changing the owner needs root, so the owner check runs only as root; the mode check runs
        // always.
        ASSERT_EQ(chown(path.c_str(), 1234, 1234), 0);
    }
    MIDX_REC r = Rec("b", 2);
    ASSERT_EQ(MIDX_Recreate(&h, &r, 1), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root_user) {
        EXPECT_EQ(st.st_uid, 1234u);
    }
}

TEST_F(MidxRecords, FailedRecreateKeepsOldIndex) {
    for (int i = 0; i < 3; ++i) Put("k" + std::to_string(i), i);
    const std::string before = twtest::ReadFile(path);
    std::vector<MIDX_REC> recs;
    for (int i = 0; i < 3000; ++i) recs.push_back(Rec("z" + std::to_string(i), i));
    MIDX_Close(&h);
    // The file size limit is set in a child so it does not bind the test process. With SIGXFSZ
    // ignored, a write past the limit fails with an error instead of ending the child. 3000
    // records of 296 bytes (888000) cannot fit in 65536.
    int rc = twtest::RunInChild([&] {
        // The new file cannot grow past 64 KiB: the rebuild must fail.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {65536, 65536};
        setrlimit(RLIMIT_FSIZE, &lim);
        MIDX_HANDLE w;
        if (MIDX_Open(&w, path.c_str(), MIDX_MODE_WRITE) != 0) return 10;
        int r = MIDX_Recreate(&w, recs.data(), int(recs.size()));
        MIDX_REC got;
        int still = MIDX_RecGet(&w, "$_k1", &got);
        MIDX_Close(&w);
        // Returns 0 only when the rebuild failed with -1 and the old record k1 could still be read
        // through the same handle; 10 and 20 tell a failed open apart from a wrong result.
        return r == -1 && still == 0 ? 0 : 20;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(twtest::ReadFile(path), before);
    EXPECT_NE(ErrorLog().find("MIDX_Recreate:write new index error"), std::string::npos);
    EXPECT_EQ(midxtest::DirEntries(root.path("usr")), 1) << "temporary file left behind";
    ASSERT_EQ(MIDX_Open(&h, path.c_str(), MIDX_MODE_WRITE), 0);
}

// A rebuild takes only names a put would take (a later delete unlinks the
// message file through the name) and never a negative count: either is
// refused with -2 and leaves the index and its directory as they were.
TEST_F(MidxRecords, RecreateRefusesBadNamesAndNegativeCount) {
    for (int i = 0; i < 3; ++i) Put("k" + std::to_string(i), i);
    const std::string before = twtest::ReadFile(path);
    MIDX_REC good = Rec("ok", 1);
    MIDX_REC dots = Rec("..", 1), escape = Rec("../../x", 1), slash = Rec("a/b", 1), empty = Rec("", 1);
    MIDX_REC unterminated = Rec("x", 1);
    memset(unterminated.name, 'a', sizeof unterminated.name);
    const struct {
        const char *what;
        MIDX_REC bad;
    } cases[] = {{"..", dots}, {"../../x", escape}, {"a/b", slash}, {"empty", empty}, {"no NUL", unterminated}};
    for (const auto &c : cases) {
        // The bad record last, after a good one: nothing may be written first.
        const MIDX_REC recs[2] = {good, c.bad};
        EXPECT_EQ(MIDX_Recreate(&h, recs, 2), -2) << c.what;
    }
    // Negative counts, down to INT32_MIN, are refused just like bad names.
    EXPECT_EQ(MIDX_Recreate(&h, &good, -1), -2);
    EXPECT_EQ(MIDX_Recreate(&h, &good, INT32_MIN), -2);
    // None of the refused calls changed the index bytes or left a file beside it.
    EXPECT_EQ(twtest::ReadFile(path), before);
    EXPECT_EQ(midxtest::DirEntries(root.path("usr")), 1);
    MIDX_REC got;
    EXPECT_EQ(MIDX_RecGet(&h, "$_k1", &got), 0);
}

TEST_F(MidxRecords, WriterWaitingDuringRecreateReopensNewFile) {
    Put("old", 1);
    struct stat old_file;
    ASSERT_EQ(stat(path.c_str(), &old_file), 0);
    twtest::Child writer([&] {
        MIDX_HANDLE w;
        if (MIDX_Open(&w, path.c_str(), MIDX_MODE_WRITE) != 0) return 10;  // waits for the lock
        MIDX_REC r = Rec("late", 2);
        int rc = MIDX_RecPut(&w, &r);
        MIDX_Close(&w);
        return rc == 0 ? 0 : 11;
    });
    // The rebuild starts only once the writer waits on the old file.
    ASSERT_TRUE(twtest::WaitForLockWaiter(old_file.st_dev, old_file.st_ino)) << "the writer never waited";
    MIDX_REC recs[2] = {Rec("x1", 5), Rec("x2", 6)};
    // x1 and x2 take slots 0 and 1. Closing h then releases the lock the writer is waiting on.
    ASSERT_EQ(MIDX_Recreate(&h, recs, 2), 0);
    MIDX_Close(&h);
    EXPECT_EQ(writer.Wait(), 0);
    ASSERT_EQ(MIDX_Open(&h, path.c_str(), MIDX_MODE_WRITE), 0);
    MIDX_REC got;
    EXPECT_EQ(MIDX_RecGet(&h, "$_x2", &got), 0);
    EXPECT_EQ(MIDX_RecGet(&h, "late", &got), 0) << "the waiting writer's put went to the replaced file";
    // The late put landed after x1 and x2, at slot 2, and the record put before the rebuild is
    // gone.
    EXPECT_EQ(got.index, 2);
    EXPECT_EQ(MIDX_RecGet(&h, "old", &got), MIDX_ENOTFOUND);
}

TEST_F(MidxRecords, QueueLineNamesUserDomainFolderAndMessage) {
    struct {
        const char *rel;
        const char *line;  // null: no line
    } cases[] = {
        {"example.com/a/b/alice/@.sent.DIR", "1\tA\talice@example.com\t@.sent\t0\t07\tq1\t1700000000"},
        {"u/inbox.DIR", nullptr},                   // /tmp/<root>/u: nothing above the skipped two
        {"example.com/a/b/alice/.DIR", nullptr},    // empty folder
    };
    for (auto &c : cases) {
        std::string p = root.path(c.rel);
        twtest::MakeDirs(p.substr(0, p.rfind('/')));
        MIDX_HANDLE q;
        ASSERT_EQ(MIDX_Open(&q, p.c_str(), MIDX_MODE_WRITE | MIDX_MODE_QUEUE), 0);
        ::unlink(root.path("log/index_queue.log").c_str());
        MIDX_REC r = Rec("q1", 1700000000);
        ASSERT_EQ(MIDX_RecPut(&q, &r), 0);
        MIDX_Close(&q);
        std::string log = twtest::ReadFile(root.path("log/index_queue.log"));
        if (!c.line) {
            EXPECT_EQ(log, "") << c.rel;
        } else {
            EXPECT_NE(log.find(std::string(c.line) + "\n"), std::string::npos) << log;
        }
    }
    // Without the queue bit nothing is logged.
    ::unlink(root.path("log/index_queue.log").c_str());
    // The fixture's handle was opened without MIDX_MODE_QUEUE.
    Put("q2", 1);
    EXPECT_FALSE(twtest::Exists(root.path("log/index_queue.log")));
}

// Each case fails one write of an operation (EIO through the test fault
// point). With the journal the file comes back byte for byte; without it the
// next writer's checks make the counters right again.
TEST_F(MidxRecords, FailedWriteIsUndoneOrRepaired) {
    // writes bounds the loop below, which fails each write of the operation in turn; base sets how
    // many records the index holds before the operation.
    struct Case {
        const char *what;
        int writes;  // writes the operation makes
        int base;    // records in the index before it
        std::function<int(MIDX_HANDLE *)> op;
    };
    // Record 27 crosses a page boundary: its rewrite saves the old image in
    // the side file first (one more write).
    std::vector<Case> cases = {
        {"put", 3, 3, [](MIDX_HANDLE *w) { MIDX_REC r = Rec("new", 9, 0x3, 50); return MIDX_RecPut(w, &r); }},
        {"put new block", 3, 2016,
         [](MIDX_HANDLE *w) { MIDX_REC r = Rec("new", 9, 0x3, 50); return MIDX_RecPut(w, &r); }},
        {"delete", 3, 3, [](MIDX_HANDLE *w) { return MIDX_RecDel(w, "$_b1"); }},
        {"flags", 4, 3, [](MIDX_HANDLE *w) { return MIDX_XModeUpd(w, "$_b1", 0x10, 0, nullptr); }},
        {"update", 4, 3,
         [](MIDX_HANDLE *w) { MIDX_REC r = Rec("b1", 5, 0x80, 999); return MIDX_RecUpd(w, "$_b1", &r); }},
        {"update across a page", 5, 28,
         [](MIDX_HANDLE *w) { MIDX_REC r = Rec("b27", 5, 0x80, 999); return MIDX_RecUpd(w, "P_b27", &r); }},
    };
    MIDX_Close(&h);
    for (const Case &c : cases) {
        for (int journal = 0; journal < 2; ++journal) {
            // Each failed write, with and without the journal, starts from a fresh copy of the
            // base index, so no case sees another's damage.
            for (int n = 1; n <= c.writes; ++n) {
                std::vector<MIDX_REC> base;
                const int count = c.base;
                // Base records are named b0, b1, and so on, each with flag 0x1 and size 10; record
                // 27 exists only when base is at least 28.
                for (int i = 0; i < count; ++i) base.push_back(Rec("b" + std::to_string(i), i, 0x1, 10));
                ::unlink(path.c_str());
                ASSERT_EQ(MIDX_Open(&h, path.c_str(), MIDX_MODE_WRITE), 0);
                ASSERT_EQ(MIDX_Recreate(&h, base.data(), count), 0);
                MIDX_Close(&h);
                const std::string before = twtest::ReadFile(path);

                ASSERT_EQ(MIDX_Open(&h, path.c_str(), MIDX_MODE_WRITE | (journal ? MIDX_MODE_JOURNAL : 0)), 0);
                tw::fault::Set(n, tw::fault::kFail);
                EXPECT_EQ(c.op(&h), -1) << c.what << " write " << n;
                tw::fault::Set(0, tw::fault::kKill);
                if (journal) {
                    EXPECT_TRUE(twtest::ReadFile(path) == before) << c.what << " write " << n;
                }
                MIDX_Close(&h);
                // Reopening for writing runs the writer's checks, which set the counters right
                // when no journal undid the failed write.
                ASSERT_EQ(MIDX_Open(&h, path.c_str(), MIDX_MODE_WRITE), 0);
                EXPECT_EQ(CheckInvariants(path), "") << c.what << " write " << n << " journal " << journal;
                // A delete whose metadata write went out without the journal is
                // complete after the repair.
                int rc = c.op(&h);
                EXPECT_TRUE(rc == 0 || (rc == -3 && !journal)) << c.what << " after the failure: " << rc;
                EXPECT_EQ(CheckInvariants(path), "");
                EXPECT_NE(::access((path + ".upd").c_str(), F_OK), 0) << c.what << ": side file left";
                MIDX_Close(&h);
            }
        }
    }
    // The error log holds the messages of the failed header write and the failed flag write.
    EXPECT_NE(ErrorLog().find("MIDX_RecPut:write meta header error (" + path + ")"), std::string::npos);
    EXPECT_NE(ErrorLog().find("MIDX_FlagsUpd:write raw data error (" + path + ")"), std::string::npos);
    ASSERT_EQ(MIDX_Open(&h, path.c_str(), MIDX_MODE_WRITE), 0);
}

// A rewrite across a page boundary that failed on a handle without the
// journal leaves its block marked and its previous record in the side file;
// the next such rewrite in another block must not lose that image.
TEST_F(MidxRecords, PendingSideFileIsSettledBeforeTheNextRewrite) {
    MIDX_Close(&h);
    std::vector<MIDX_REC> base;
    // 2016 + 5 records reach slot 2020, which puts it in another block than slot 27, as the
    // comment above requires.
    for (int i = 0; i < 2016 + 5; ++i) base.push_back(Rec("b" + std::to_string(i), i, 0x1, 10));
    ASSERT_EQ(MIDX_Open(&h, path.c_str(), MIDX_MODE_WRITE), 0);
    ASSERT_EQ(MIDX_Recreate(&h, base.data(), int(base.size())), 0);
    const std::string id0 = MIDX_MsgIDGen(27, "b27"), id1 = MIDX_MsgIDGen(2020, "b2020");
    ASSERT_TRUE(midx::RecCrossesPage(27) && midx::RecCrossesPage(2020));

    MIDX_REC upd = Rec("b27", 77, 0x80, 999);
    // Filling data with 'x' makes any part of the failed rewrite that was left in the file show up
    // in the byte comparison below.
    memset(upd.data, 'x', sizeof upd.data);
    tw::fault::Set(4, tw::fault::kFail);  // side file, mark, record written; the metadata fails
    EXPECT_EQ(MIDX_RecUpd(&h, id0.c_str(), &upd), -1);
    tw::fault::Set(0, tw::fault::kKill);
    MIDX_REC other = Rec("b2020", 5, 0x10, 20);
    memset(other.data, 'y', sizeof other.data);
    // This rewrite also crosses a page, so it needs the side file that still holds the image of
    // record 27.
    EXPECT_EQ(MIDX_RecUpd(&h, id1.c_str(), &other), 0);
    MIDX_Close(&h);

    ASSERT_EQ(MIDX_Open(&h, path.c_str(), MIDX_MODE_WRITE), 0);
    EXPECT_EQ(MIDX_Verify(&h), 0);
    EXPECT_EQ(CheckInvariants(path), "");
    MIDX_REC got;
    ASSERT_EQ(MIDX_RecGet(&h, id0.c_str(), &got), 0);
    // Record 27 must equal the one Recreate wrote, byte for byte, so the image saved before the
    // failure was put back.
    EXPECT_EQ(memcmp(&got, &base[27], sizeof got), 0) << "the failed rewrite is wholly absent";
    ASSERT_EQ(MIDX_RecGet(&h, id1.c_str(), &got), 0);
    EXPECT_EQ(memcmp(&got, &other, sizeof got), 0);
}

}  // namespace
