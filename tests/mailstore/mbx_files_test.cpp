// Mailbox handles, message and note files, buckets and ".free", boards and
// the record cache.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "foundation/host/clock.h"
#include "foundation/host/io.h"
#include "mbx_fixture.h"
#include "tarnwick_domains.h"

namespace {

using mbxtest::MbxTest;

// Returns the error log's text, or an empty string when the log was never written, so a search for
// a message on a fresh root finds nothing instead of failing to read a missing file.
std::string LogText(const twtest::TempRoot &root) {
    return twtest::Exists(root.path("log/error.log")) ? twtest::ReadFile(root.path("log/error.log")) : "";
}

TEST_F(MbxTest, OpenRefusesUnsafeNamesUnknownUsersAndMissingIndexes) {
    struct Case {
        const char *user, *mbox;
        int flags, rc;
    } cases[] = {
        {kUser, "inbox", MBX_FLAG_WRITE, MBX_ENOIDX},             // no "@"
        {kUser, "@..", MBX_FLAG_WRITE, MBX_ENOIDX},
        {kUser, "@.a..b", MBX_FLAG_WRITE, MBX_ENOIDX},
        {kUser, "@/../../x", MBX_FLAG_WRITE, MBX_ENOIDX},
        {kUser, "@.a/b", MBX_FLAG_WRITE, MBX_ENOIDX},
        {kUser, "@.0123456789abcde", MBX_FLAG_WRITE, MBX_ENOIDX},  // 17 characters
        {kUser, "@.sp ace", MBX_FLAG_WRITE, MBX_ENOIDX},
        {kUser, "@.none", MBX_FLAG_RDONLY, MBX_ENOIDX},           // read-only, no index
        {"nobody", "@", MBX_FLAG_WRITE, MBX_EUSER},
        {"", "@", MBX_FLAG_WRITE, MIDX_EARG},
        {kUser, "", MBX_FLAG_WRITE, MIDX_EARG},
    };
    // After each failed open the handle's descriptor must read -1, so a later close of that handle
    // has nothing real to close.
    for (const Case &c : cases) {
        MBX_HANDLE h;
        EXPECT_EQ(MBX_Open(&h, c.user, c.mbox, c.flags), c.rc) << c.user << " " << c.mbox;
        EXPECT_EQ(h.idx.fd, -1) << c.mbox;
    }
    // The text is matched exactly as the library logs it, including the user and folder in
    // parentheses; only the "@.." case is checked.
    EXPECT_NE(LogText(root).find("MBX_Open: unsafed mbox name (ann/@..)"), std::string::npos);
    // A read-only open that finds no index must not create the folder's ".DIR" directory.
    EXPECT_FALSE(twtest::Exists(home + "/@.none.DIR"));

    MBX_HANDLE h;
    // A writing open of a name exactly 16 characters long succeeds and creates its ".DIR"
    // directory.
    ASSERT_EQ(MBX_Open(&h, kUser, "@.0123456789abcd", MBX_FLAG_WRITE), 0);  // 16 is the limit
    EXPECT_TRUE(twtest::Exists(home + "/@.0123456789abcd.DIR"));
    EXPECT_EQ(MBX_Close(&h), 0);
    EXPECT_EQ(MBX_Close(&h), 0);  // closing twice never closes another descriptor
}

TEST_F(MbxTest, CreateWriteCloseAndReadBack) {
    MBX_HANDLE h;
    Open(&h, "@");
    MBX_MSG *m = MBX_MsgCreate(&h);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(MBX_MsgWrite(m, "Subject: hi\n\n", 13), 13);
    EXPECT_EQ(MBX_MsgPrintf(m, "%s %d\n", "line", 2), 7);
    EXPECT_EQ(MBX_MsgTell(m), 20);
    EXPECT_EQ(MBX_MsgSizeGet(m), 20);
    MIDX_REC rec;
    memset(&rec, 0, sizeof rec);
    rec.date = 1234;
    rec.size = 20;
    strcpy(rec.name, "ignored");
    rec.data[216] = rec.data[217] = 0xAA;  // record bytes 252-253
    ASSERT_EQ(MBX_MsgRecSet(m, &rec), 0);
    MIDX_REC set;
    ASSERT_EQ(MBX_MsgRecGet(m, &set), 0);
    EXPECT_EQ(strlen(set.name), 10u);  // the stamp name, not the caller's
    // Closing with 0 commits the record set above to the index, so exactly one record is listed
    // next.
    EXPECT_EQ(MBX_MsgClose(m, 0), 0);

    MIDX_REC *list = nullptr;
    int n = 0;
    ASSERT_EQ(MBX_IdxListGetAll(&h, nullptr, nullptr, nullptr, &list, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(list[0].name, set.name);
    EXPECT_EQ(list[0].bucket, set.bucket);
    EXPECT_EQ(list[0].data[216], 0);
    EXPECT_EQ(list[0].data[217], 0);
    char buf[32];
    std::string id = MBX_MsgIDGen(&list[0], buf, sizeof buf);
    std::string file = MsgFile(list[0]);
    char bucket[16];
    // A message file lives at home/MSGS/<bucket as two upper-case hex digits>/<stamp name>; bucket
    // 6, for example, gives "/MSGS/06/".
    snprintf(bucket, sizeof bucket, "/MSGS/%02X/", list[0].bucket);
    EXPECT_EQ(file, home + bucket + set.name);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    free(list);

    char *text = nullptr;
    int len = 0;
    ASSERT_EQ(MBX_MsgGet(&h, id.c_str(), &text, &len), 0);
    EXPECT_EQ(std::string(text, len), "Subject: hi\n\nline 2\n");
    free(text);

    // An existing message opened on a writable handle updates its record.
    m = MBX_MsgOpen(&h, id.c_str());
    ASSERT_NE(m, nullptr);
    // After the whole body is read, a 7-byte read still returns the first bytes, "Subject", so the
    // read position is at the start again.
    ASSERT_EQ(MBX_MsgReadAll(m, &text, &len), 20);
    free(text);
    char head[8] = {};
    EXPECT_EQ(MBX_MsgRead(m, head, 7), 7);
    EXPECT_STREQ(head, "Subject");
    ASSERT_EQ(MBX_MsgRecGet(m, &rec), 0);
    rec.flags |= 0x80;
    ASSERT_EQ(MBX_MsgRecSet(m, &rec), 0);
    EXPECT_EQ(MBX_MsgClose(m, 0), 0);
    ASSERT_EQ(MBX_IdxGet(&h, id.c_str(), &rec), 0);
    EXPECT_TRUE(rec.flags & 0x80);

    // A missing file is -7; the record stays.
    ASSERT_EQ(unlink(file.c_str()), 0);
    EXPECT_EQ(MBX_MsgGet(&h, id.c_str(), &text, &len), MBX_ENOFILE);
    MBX_Close(&h);
}

// Closing with 1 a new message that never got a record returns MIDX_EARG, and its message file
// must not be left behind.
TEST_F(MbxTest, NewMessageWithoutRecordOrOnReadOnlyMailboxLeavesNothing) {
    MBX_HANDLE h;
    Open(&h, "@");
    MBX_MSG *m = MBX_MsgCreate(&h);
    ASSERT_NE(m, nullptr);
    MBX_MsgWrite(m, "x", 1);
    EXPECT_EQ(MBX_MsgClose(m, 1), MIDX_EARG);  // also closes the caller's handle
    EXPECT_EQ(h.idx.fd, -1);
    EXPECT_TRUE(MsgFiles().empty());

    // A read-only handle refuses both ways of adding a message, and neither leaves a file.
    Open(&h, "@", MBX_FLAG_RDONLY);
    EXPECT_EQ(MBX_MsgCreate(&h), nullptr);
    EXPECT_EQ(MBX_Deliver(&h, "x", 1, "s", "t", 0, 0, nullptr), MBX_ERDONLY);
    EXPECT_TRUE(MsgFiles().empty());
    MBX_Close(&h);
}

// A write-only context refuses reads with -1. In "a+" mode "de" is appended to "abc", giving
// "abcde", and truncating to 4 leaves "abcd". An unknown mode and a missing file opened for
// reading both return nullptr.
TEST_F(MbxTest, PlainFileContextsFollowTheStreamModes) {
    std::string path = home + "/plain";
    MBX_MSG *m = MBX_MsgFileOpen(path.c_str(), "w");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(MBX_MsgWrite(m, "abc", 3), 3);
    char c;
    EXPECT_EQ(MBX_MsgRead(m, &c, 1), -1);  // write-only
    EXPECT_EQ(MBX_MsgClose(m, 1), 0);
    m = MBX_MsgFileOpen(path.c_str(), "a+");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(MBX_MsgWrite(m, "de", 2), 2);
    EXPECT_EQ(MBX_MsgTrunc(m, 4), 0);
    EXPECT_EQ(MBX_MsgClose(m, 0), 0);
    EXPECT_EQ(twtest::ReadFile(path), "abcd");
    EXPECT_EQ(MBX_MsgFileOpen(path.c_str(), "x"), nullptr);
    EXPECT_EQ(MBX_MsgFileOpen((home + "/absent").c_str(), "r"), nullptr);
}

// The note file sits beside the message file with ".note" appended and mode 0600. An empty note
// and one of 1048577 bytes are refused, while 1048576 bytes are accepted. Deleting a note that
// does not exist returns 0.
TEST_F(MbxTest, NotesAreSetReadReplacedAndDeleted) {
    MBX_HANDLE h;
    Open(&h, "@");
    std::string id = Deliver(&h, "body");
    MIDX_REC rec;
    ASSERT_EQ(MBX_IdxGet(&h, id.c_str(), &rec), 0);
    std::string note = MsgFile(rec) + ".note";

    char *text = nullptr;
    int len = 0;
    EXPECT_EQ(MBX_NoteGet(&h, id.c_str(), &text, &len), MBX_ENOFILE);
    EXPECT_EQ(MBX_NoteDel(&h, id.c_str()), 0);  // no note: still fine
    EXPECT_EQ(MBX_NoteSet(&h, id.c_str(), ""), MIDX_EARG);
    std::string big(1048577, 'n');
    EXPECT_EQ(MBX_NoteSet(&h, id.c_str(), big.c_str()), MIDX_EARG);
    big.pop_back();
    EXPECT_EQ(MBX_NoteSet(&h, id.c_str(), big.c_str()), 0);

    ASSERT_EQ(MBX_NoteSet(&h, id.c_str(), "first"), 0);
    ASSERT_EQ(MBX_IdxGet(&h, id.c_str(), &rec), 0);
    EXPECT_TRUE(rec.flags & MIDX_FLAG_NOTE);
    ASSERT_EQ(MBX_NoteGet(&h, id.c_str(), &text, &len), 0);
    EXPECT_EQ(std::string(text, len), "first");
    free(text);
    struct stat st;
    ASSERT_EQ(stat(note.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A rewrite that fails (its first write point) keeps the old note.
    tw::fault::Set(1, tw::fault::kFail);
    EXPECT_EQ(MBX_NoteSet(&h, id.c_str(), "second"), -1);
    // Point 0 is set so that the calls after this run without the injected failure.
    tw::fault::Set(0, tw::fault::kFail);
    EXPECT_EQ(twtest::ReadFile(note), "first");

    // A read-only handle refuses both setting and deleting a note, and the note and its flag stay.
    MBX_HANDLE ro;
    Open(&ro, "@", MBX_FLAG_RDONLY);
    EXPECT_EQ(MBX_NoteSet(&ro, id.c_str(), "x"), MBX_ERDONLY);
    EXPECT_EQ(MBX_NoteDel(&ro, id.c_str()), MBX_ERDONLY);
    MBX_Close(&ro);

    ASSERT_EQ(MBX_NoteDel(&h, id.c_str()), 0);
    EXPECT_FALSE(twtest::Exists(note));
    ASSERT_EQ(MBX_IdxGet(&h, id.c_str(), &rec), 0);
    EXPECT_FALSE(rec.flags & MIDX_FLAG_NOTE);
    MBX_Close(&h);
}

// ".free": a value of 256 or more means bucket 0; a file younger than three
// days is trusted without counting (and remembered by the process); an
// older one makes the layer count, move on from a full bucket and record
// the choice.
TEST_F(MbxTest, FreeBucketFileDecidesTheBucket) {
    // write_free stores the value as four little-endian bytes and backdates both times by age;
    // 300, for example, becomes 0x2C 0x01 0 0. free_value decodes only the low two bytes and
    // returns 9999 when the file is not four bytes long. old is four days, past the three-day
    // limit.
    std::string msgs = home + "/MSGS";
    twtest::MakeDirs(msgs);
    auto write_free = [&](uint32_t v, time_t age) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        twtest::WriteFile(msgs + "/.free", std::string(reinterpret_cast<char *>(b), 4), 0600);
        struct timeval tv[2] = {{time(nullptr) - age, 0}, {time(nullptr) - age, 0}};
        utimes((msgs + "/.free").c_str(), tv);
    };
    auto free_value = [&] {
        std::string s = twtest::ReadFile(msgs + "/.free");
        return s.size() == 4 ? uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 : 9999u;
    };
    const time_t old = 4 * 86400;

    // Each case runs in its own process: the fast path is remembered.
    write_free(300, old);
    // 300 is at least 256, so the bucket is 0, ".free" is rewritten to 0 and "00" is created.
    EXPECT_EQ(twtest::RunInChild([&] { return MBX_FreeBucketGet(msgs.c_str()); }), 0);
    EXPECT_EQ(free_value(), 0u);
    EXPECT_TRUE(twtest::Exists(msgs + "/00"));

    twtest::MakeDirs(msgs + "/05");
    // 16384 files is the count this test uses to make bucket 05 count as full once the layer
    // counts.
    for (int i = 0; i < 16384; ++i) close(open((msgs + "/05/m" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0600));
    write_free(5, 0);  // fresh: trusted although 05 is full
    EXPECT_EQ(twtest::RunInChild([&] {
                  int first = MBX_FreeBucketGet(msgs.c_str());
                  ::unlink((msgs + "/.free").c_str());  // remembered by the process now
                  return first == 5 && MBX_FreeBucketGet(msgs.c_str()) == 5 ? 0 : 1;
              }),
              0);
    write_free(5, old);
    // An old ".free" pointing at the full bucket 05 makes the layer move on to 6, record 6 and
    // create "06".
    EXPECT_EQ(twtest::RunInChild([&] { return MBX_FreeBucketGet(msgs.c_str()); }), 6);
    EXPECT_EQ(free_value(), 6u);
    EXPECT_TRUE(twtest::Exists(msgs + "/06"));

    // A verified bucket with room gets its time refreshed, the value kept.
    write_free(6, old);
    EXPECT_EQ(twtest::RunInChild([&] { return MBX_FreeBucketGet(msgs.c_str()); }), 6);
    struct stat st;
    ASSERT_EQ(stat((msgs + "/.free").c_str(), &st), 0);
    // The modification time must be within the last minute, so the old file was touched rather
    // than left to age.
    EXPECT_GT(st.st_mtime, time(nullptr) - 60);
    EXPECT_EQ(free_value(), 6u);

    // A message created now lands in that bucket.
    MBX_HANDLE h;
    Open(&h, "@");
    Deliver(&h, "x");
    MBX_Close(&h);
    MIDX_REC *list = nullptr;
    int n = 0;
    ASSERT_EQ(MBX_IdxLoad(kUser, "@", &list, &n), 0);
    ASSERT_EQ(n, 1);
    // Bucket 6 comes from the ".free" refreshed above.
    EXPECT_EQ(list[0].bucket, 6);
    free(list);
}

TEST_F(MbxTest, RecordNamesThatCouldLeaveTheBucketAreRefused) {
    const char *bad[] = {"", "..", ".", "a/b", "../../x", "12345678901234567890", "tab\there"};
    for (const char *name : bad) {
        MIDX_REC rec;
        memset(&rec, 0, sizeof rec);
        memcpy(rec.name, name, strnlen(name, 20));
        char out[TW_PATH_MAX] = "junk";
        EXPECT_EQ(MBX_MsgFileGet2(kUser, &rec, out, sizeof out), MIDX_EARG) << name;
        EXPECT_STREQ(out, "") << name;
    }
    EXPECT_EQ(MBX_IsRecNameValid("1234567890123456789"), 1);  // 19 bytes
    EXPECT_EQ(MBX_IsRecNameValid("A1b2C3d4E5"), 1);
}

// The dotted board name becomes nested directories under "news". A name with "@domain" resolves
// only after DomainRecAdd, and then under that domain's directory.
TEST_F(MbxTest, BoardsLiveUnderNewsOfTheRootOrOfAKnownDomain) {
    char dir[TW_PATH_MAX];
    ASSERT_EQ(MBX_BoardDirGet("sports.football", dir), 0);
    EXPECT_EQ(std::string(dir), root.path("news/sports/football"));
    // A domain must be in the domain table, not merely have a directory.
    EXPECT_EQ(MBX_BoardDirGet("sports.football@localdomain", dir), MIDX_EARG);
    DomainRecord known = {};
    strcpy(known.domain, "localdomain");
    strcpy(known.host, "mail.test");
    ASSERT_EQ(DomainRecAdd(&known), 0);
    ASSERT_EQ(MBX_BoardDirGet("sports.football@localdomain", dir), 0);
    char ddir[TW_PATH_MAX];
    GetDomainDir("localdomain", ddir);
    EXPECT_EQ(std::string(dir), std::string(ddir) + "/news/sports/football");
    for (const char *bad : {"sports.football@unknown.example", "a..b", ".a", "a.", "a/../b", "x@../..", ""})
        EXPECT_EQ(MBX_BoardDirGet(bad, dir), MIDX_EARG) << bad;

    MBX_HANDLE h;
    // Opening a board fails with MBX_ENOBOARD until its directory exists; the open does not create
    // it.
    EXPECT_EQ(MBX_BoardOpen(&h, "sports.football", MBX_FLAG_WRITE), MBX_ENOBOARD);
    twtest::MakeDirs(root.path("news/sports/football"));
    ASSERT_EQ(MBX_BoardOpen(&h, "sports.football", MBX_FLAG_WRITE), 0);
    EXPECT_EQ(h.kind, MBX_KIND_BOARD);
    std::string id = Deliver(&h, "post");
    MIDX_REC rec;
    ASSERT_EQ(MBX_IdxGet(&h, id.c_str(), &rec), 0);
    char path[TW_PATH_MAX];
    ASSERT_EQ(MBX_MsgFileGet(&h, &rec, path, sizeof path), 0);
    EXPECT_EQ(twtest::ReadFile(path), "post");
    EXPECT_EQ(std::string(path).rfind(root.path("news/sports/football/"), 0), 0u);
    // Moving out of a board is refused with MBX_ERDONLY even though the handle was opened for
    // writing.
    EXPECT_EQ(MBX_MsgMove(&h, id.c_str(), "@"), MBX_ERDONLY);
    MBX_Close(&h);
}

TEST_F(MbxTest, StorageMapNamesRootsWithTheUsrDefault) {
    twtest::WriteFile(root.path("etc/storage_map.conf"), "3=/data/three\n");
    // A null buffer still yields the mapped directory.
    EXPECT_STREQ(MBX_StorageDirGet(3, nullptr, 0), "/data/three");
    // 259 is reduced to a byte: 259 & 0xFF is 3.
    EXPECT_STREQ(MBX_StorageDirGet(259, nullptr, 0), "/data/three");  // taken as a byte
    char out[64];
    // An index with no entry in the map falls back to the root's "usr".
    EXPECT_EQ(std::string(MBX_StorageDirGet(4, out, sizeof out)), root.path("usr"));
}

// The cache never serves a record older than the handle's last change, and
// a hit does not extend its life.
TEST_F(MbxTest, RecordCacheIsEmptiedByChangesAndNotExtendedByHits) {
    MBX_HANDLE h;
    Open(&h, "@");
    std::string id = Deliver(&h, "x");
    MIDX_REC rec;
    // The clock is pinned, so the cache lifetime can be traced in whole seconds.
    tw::PinNowForTest(1000000);
    ASSERT_EQ(MBX_IdxGet(&h, id.c_str(), &rec), 0);  // cached until 1000003
    ASSERT_EQ(MBX_MsgFlagUpd(&h, id.c_str(), 0x10, 0), 0);
    // The flag change on this handle emptied the cache, so this read sees 0x10 although the copy
    // cached at 1000000 would still be valid.
    ASSERT_EQ(MBX_IdxGet(&h, id.c_str(), &rec), 0);
    EXPECT_TRUE(rec.flags & 0x10);

    MBX_Close(&h);

    // Another writer changes the record: a reader's cached copy lives 3
    // seconds from the read that stored it, however often it is hit.
    MBX_HANDLE r;
    Open(&r, "@", MBX_FLAG_RDONLY);
    // This read runs at the pinned time 1000000 and caches the record until 1000003.
    ASSERT_EQ(MBX_IdxGet(&r, id.c_str(), &rec), 0);
    ASSERT_EQ(twtest::RunInChild([&] {
                  MBX_HANDLE other;
                  if (MBX_Open(&other, kUser, "@", MBX_FLAG_WRITE) != 0) return 1;
                  int rc = MBX_MsgFlagUpd(&other, id.c_str(), 0x20, 0);
                  MBX_Close(&other);
                  return rc == 0 ? 0 : 2;
              }),
              0);
    tw::PinNowForTest(1000002);
    ASSERT_EQ(MBX_IdxGet(&r, id.c_str(), &rec), 0);
    EXPECT_FALSE(rec.flags & 0x20);  // a hit
    tw::PinNowForTest(1000004);
    ASSERT_EQ(MBX_IdxGet(&r, id.c_str(), &rec), 0);
    EXPECT_TRUE(rec.flags & 0x20);  // expired despite the hit at +2
    // Pinning 0 gives the clock back to later tests.
    tw::PinNowForTest(0);
    MBX_Close(&r);
}

TEST_F(MbxTest, ListsFilterSortAndCountFlags) {
    MBX_HANDLE h;
    Open(&h, "@");
    Deliver(&h, "a", 0x1);
    Deliver(&h, "bb", 0x2);
    Deliver(&h, "ccc", 0x3);
    MIDX_REC *list = nullptr;
    int n = 0;
    auto big = [](const MIDX_REC *r, void *arg) { return r->size >= *static_cast<int *>(arg) ? 1 : 0; };
    auto by_size_desc = [](const void *a, const void *b) {
        return static_cast<const MIDX_REC *>(b)->size - static_cast<const MIDX_REC *>(a)->size;
    };
    int min = 2;
    // The filter keeps sizes 2 and 3, and the comparator puts the larger first.
    ASSERT_EQ(MBX_IdxListGetAll(&h, big, by_size_desc, &min, &list, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(list[0].size, 3);
    EXPECT_EQ(list[1].size, 2);
    int counters[32];
    // Only the two filtered records are counted. Bit 0 is set in 0x3 alone, so counters[0] is 1;
    // bit 1 is set in both 0x2 and 0x3, so counters[1] is 2.
    MBX_IdxFlagsCnt(list, n, counters);
    EXPECT_EQ(counters[0], 1);
    EXPECT_EQ(counters[1], 2);
    free(list);
    MBX_Close(&h);

    // A negative flag selects records without that flag; of 0x1, 0x2 and 0x3 only 0x1, the 1-byte
    // message, lacks 0x2.
    ASSERT_EQ(MBX_IdxLoadByFlag(kUser, "@", -0x2, &list, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(list[0].size, 1);
    free(list);
    EXPECT_EQ(MBX_IdxLoad(kUser, "@.absent", &list, &n), -1);
    // 0x30 has bits 4 and 5 set and gives 4; no bits set gives 31.
    EXPECT_EQ(MBX_MailFlagIdxGet(0x30), 4);
    EXPECT_EQ(MBX_MailFlagIdxGet(0), 31);
    // The resource name joins folder and tag with a tab, and an empty folder yields an empty name.
    EXPECT_STREQ(MBX_TagResNameGen("@", "A1", nullptr, 0), "@\tA1");
    EXPECT_STREQ(MBX_TagResNameGen("", "A1", nullptr, 0), "");
}

}  // namespace
