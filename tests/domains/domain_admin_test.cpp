// Domain information records (".DomainInfo") and the domain administrator
// list ("DomainAdm"): stored bytes at their offsets, the kept creation
// time, whole-record reads, the first administrator on a fresh system,
// duplicate and removal rules, and user IDs too long for the record.
#include "domains_fixture.h"

#include <unistd.h>

#include "foundation/host/clock.h"

namespace {

using domtest::Field;
using domtest::Info;
using domtest::Word;

class Admins : public domtest::DomainsTest {
protected:
    // Pins the clock to 0 after each test so that a time pinned in one test does not carry into
    // the next.
    void TearDown() override { tw::PinNowForTest(0); }
    // Uses EXPECT_EQ rather than ASSERT_EQ because an ASSERT cannot return from a helper that
    // yields a value.
    std::string InfoFile(const char *domain) {
        char path[TW_PATH_MAX];
        EXPECT_EQ(GetDomainInfoFile(domain, path), 0);
        return path;
    }
    // Gives an empty string when no error log exists, so a later find() reports npos rather than
    // failing on a missing file.
    std::string ErrorLog() { return twtest::Exists(root.path("log/error.log")) ? twtest::ReadFile(root.path("log/error.log")) : ""; }
};

TEST_F(Admins, FirstAdministratorOnAFreshSystem) {
    // Before the first add there is no list file. A missing list verifies as level 0, and deleting
    // from it removes 0 records.
    ASSERT_FALSE(twtest::Exists(AdmFile()));
    EXPECT_EQ(VerifyAdm("alice@example.test"), 0) << "a missing list is empty";
    EXPECT_EQ(DelDomainAdm("example.test", nullptr), 0);

    // Pins the clock so that the stamp stored at offset 88 can be compared with an exact number.
    tw::PinNowForTest(1700000000);
    // The mixed-case domain is stored lower-cased, as the check at offset 0 shows.
    ASSERT_EQ(AddDomainAdm("Example.TEST", "alice", 3), 0);
    EXPECT_EQ(ModeOf(AdmFile()), 0600);
    std::string rec = twtest::ReadFile(AdmFile());
    // A single add yields exactly one fixed-size record.
    ASSERT_EQ(rec.size(), size_t(DOMAIN_ADM_REC_SIZE));
    EXPECT_EQ(Field(rec, 0), "example.test");
    // The user ID sits at offset 64 in a 20-byte field. The level is at 84 and the stamp at 88.
    EXPECT_EQ(Field(rec, 64, 20), "alice");
    EXPECT_EQ(Word(rec, 84), 3);
    EXPECT_EQ(Word(rec, 88), 1700000000);

    struct Case {
        const char *address;
        int level;
    };
    // The domain part is matched case-insensitively, but the user part is matched exactly. A name
    // with no '@' gives -1. A second '@' does not let "alice" match.
    const Case cases[] = {
        {"alice@example.test", 3}, {"alice@EXAMPLE.Test", 3}, {"Alice@example.test", 0},
        {"bob@example.test", 0},   {"alice@other.test", 0},   {"alice", -1},
        {"x@alice@example.test", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(VerifyAdm(c.address), c.level) << c.address;

    // A second add for the same user and domain returns 1 even with a different level, and the
    // file keeps its bytes.
    EXPECT_EQ(AddDomainAdm("example.test", "alice", 5), 1) << "already an administrator";
    EXPECT_EQ(twtest::ReadFile(AdmFile()), rec) << "nothing added";
}

TEST_F(Admins, UserIDsTooLongForTheRecordAreRefused) {
    // uid19 plus its NUL fills the 20-byte field exactly. uid20 would need 21 bytes.
    const std::string uid19(19, 'u'), uid20 = uid19 + "x";
    ASSERT_EQ(AddDomainAdm("example.test", uid19.c_str(), 2), 0);
    EXPECT_EQ(AddDomainAdm("example.test", uid20.c_str(), 2), -1) << "never stored cut to 19 bytes";
    EXPECT_EQ(VerifyAdm((uid19 + "@example.test").c_str()), 2);
    // uid20 does not match the stored uid19 record, so the lookup compares the whole ID and not a
    // 19-byte prefix.
    EXPECT_EQ(VerifyAdm((uid20 + "@example.test").c_str()), 0) << "not the user whose ID it starts with";
    // Deleting the refused uid20 removes nothing (0) and leaves uid19 in place.
    EXPECT_EQ(DelDomainAdm("example.test", uid20.c_str()), 0);
    EXPECT_EQ(VerifyAdm((uid19 + "@example.test").c_str()), 2);

    // The add refuses an empty ID, an ID with a slash, a traversal and a leading dot.
    for (const char *bad : {"", "../x", ".hidden", "a/b"}) EXPECT_EQ(AddDomainAdm("example.test", bad, 1), -1) << bad;
    EXPECT_EQ(AddDomainAdm("bad..test", "bob", 1), -1);
    EXPECT_EQ(AddDomainAdm(nullptr, "bob", 1), -1);
    EXPECT_EQ(VerifyAdm(nullptr), -1);
    EXPECT_EQ(DelDomainAdm(nullptr, "bob"), -1);
    // After every refusal above, the file still holds only uid19's record.
    EXPECT_EQ(SizeOf(AdmFile()), DOMAIN_ADM_REC_SIZE);
}

TEST_F(Admins, DeletingEveryAdministratorOfADomainKeepsTheOthersInOrder) {
    // "ONE.test" counts as one.test, so that domain gets levels 1, 3 and 5.
    const std::pair<const char *, const char *> adds[] = {{"one.test", "a"}, {"two.test", "x"}, {"ONE.test", "b"},
                                                          {"two.test", "y"}, {"one.test", "c"}, {"three.test", "z"}};
    int level = 1;
    // The levels follow add order, 1 to 6.
    for (const auto &[domain, uid] : adds) ASSERT_EQ(AddDomainAdm(domain, uid, level++), 0);

    // A null user ID deletes every record of the domain, matched case-insensitively, and returns
    // the count removed: a, b and c give 3.
    EXPECT_EQ(DelDomainAdm("One.Test", nullptr), 3);
    std::vector<std::string> left;
    for (const std::string &r : Records(AdmFile(), DOMAIN_ADM_REC_SIZE))
        left.push_back(Field(r, 64, 20) + "@" + Field(r, 0) + "/" + std::to_string(Word(r, 84)));
    // The survivors keep their relative order and their levels 2, 4 and 6.
    EXPECT_EQ(left, (std::vector<std::string>{"x@two.test/2", "y@two.test/4", "z@three.test/6"}));
    EXPECT_EQ(ModeOf(AdmFile()), 0600);

    // Deleting one user returns 1, and repeating it returns 0. A domain with nothing left also
    // returns 0.
    EXPECT_EQ(DelDomainAdm("two.test", "y"), 1);
    EXPECT_EQ(DelDomainAdm("two.test", "y"), 0);
    EXPECT_EQ(DelDomainAdm("one.test", nullptr), 0);
    EXPECT_EQ(VerifyAdm("x@two.test"), 2);
    EXPECT_EQ(VerifyAdm("z@three.test"), 6);
    EXPECT_EQ(SizeOf(AdmFile()), 2 * DOMAIN_ADM_REC_SIZE);
}

TEST_F(Admins, TornAppendIsCutByTheNextAdd) {
    ASSERT_EQ(AddDomainAdm("example.test", "alice", 1), 0);
    // Appends 18 bytes that start a record for bob but fall short of a whole one.
    twtest::WriteFile(AdmFile(), twtest::ReadFile(AdmFile()) + std::string("example.test\0\0\0bob", 18), 0600);
    // Readers skip the partial tail, so bob is not an administrator.
    EXPECT_EQ(VerifyAdm("bob@example.test"), 0);
    ASSERT_EQ(AddDomainAdm("example.test", "carol", 2), 0);
    // carol's record is written where the whole records end, so the 18-byte tail is gone and the
    // file is exactly two records long.
    EXPECT_EQ(SizeOf(AdmFile()), 2 * DOMAIN_ADM_REC_SIZE);
    EXPECT_EQ(VerifyAdm("carol@example.test"), 2);
}

TEST_F(Admins, InfoUpdateKeepsTheCreationTime) {
    DomainInfo rec = Info("Example.Test");
    // Fills both admin fields with byte patterns so that their offsets in the file can be checked.
    for (size_t i = 0; i < sizeof rec.admin1; ++i) rec.admin1[i] = uint8_t(i);
    for (size_t i = 0; i < sizeof rec.admin2; ++i) rec.admin2[i] = uint8_t(255 - i);
    // The caller's created value is ignored. The add stamps the pinned clock instead.
    rec.created = 5;
    tw::PinNowForTest(1600000000);
    ASSERT_EQ(DomainInfoAdd(&rec), 0);

    const std::string path = InfoFile("example.test");
    // The information file's path does not depend on the case of the domain.
    EXPECT_EQ(InfoFile("EXAMPLE.TEST"), path);
    std::string bytes = twtest::ReadFile(path);
    ASSERT_EQ(bytes.size(), size_t(DOMAIN_INFO_SIZE));
    EXPECT_EQ(Field(bytes, 0), "example.test");
    EXPECT_EQ(Word(bytes, 320), 1600000000) << "stamped when added";
    EXPECT_EQ(uint8_t(bytes[64 + 10]), 10);
    // admin2 starts at 324. Byte 259 holds uint8_t(255 - 259), which wraps to 252.
    EXPECT_EQ(uint8_t(bytes[324 + 259]), 255 - 259 + 256);

    DomainInfo upd = Info("EXAMPLE.test");
    // The update carries created 123 under a new pinned clock. Both are ignored, and the stored
    // 1600000000 is kept.
    upd.created = 123;
    upd.admin1[0] = 0xAB;
    upd.admin2[259] = 0xCD;
    tw::PinNowForTest(1700000000);
    ASSERT_EQ(DomainInfoUpdate(&upd), 0);
    DomainInfo got;
    ASSERT_EQ(DomainInfoGet("example.test", &got), 0);
    EXPECT_EQ(got.created, 1600000000);
    EXPECT_EQ(got.admin1[0], 0xAB);
    EXPECT_EQ(got.admin2[259], 0xCD);
    EXPECT_STREQ(got.domain, "example.test");
    // The update rewrites the record in place at the same size.
    EXPECT_EQ(SizeOf(path), DOMAIN_INFO_SIZE);
}

TEST_F(Admins, InfoReadsNeedTheWholeRecord) {
    DomainInfo rec = Info("example.test");
    ASSERT_EQ(DomainInfoAdd(&rec), 0);
    const std::string path = InfoFile("example.test");
    std::string bytes = twtest::ReadFile(path);
    // Cuts the record one byte short.
    twtest::WriteFile(path, bytes.substr(0, DOMAIN_INFO_SIZE - 1), 0600);
    DomainInfo got;
    EXPECT_EQ(DomainInfoGet("example.test", &got), -1);
    DomainInfo upd = Info("example.test");
    // The update reads the stored record first, so a short record makes it fail.
    EXPECT_EQ(DomainInfoUpdate(&upd), -1) << "no stored creation time to keep";

    // Deleting returns 0 when the file was removed, 1 when it was already gone, and -1 for a
    // refused name.
    EXPECT_EQ(DomainInfoDel("example.test"), 0);
    EXPECT_EQ(DomainInfoDel("example.test"), 1);
    EXPECT_EQ(DomainInfoDel("../etc"), -1);
    EXPECT_EQ(DomainInfoGet("example.test", &got), -1);
    EXPECT_EQ(DomainInfoUpdate(&upd), -1);
    EXPECT_NE(ErrorLog().find("DomainInfoGet: can't open file " + path + "."), std::string::npos) << ErrorLog();
    EXPECT_NE(ErrorLog().find("DomainInfoUpdate: can't open file " + path + "."), std::string::npos);
    // An update on a missing record fails instead of creating the file.
    EXPECT_FALSE(twtest::Exists(path)) << "an update never creates the record";
}

}  // namespace
