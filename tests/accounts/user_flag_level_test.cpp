// User flags in the password record, the level table's answers, and the
// permission page that ends a request without the privilege.
#include <cstring>
#include <sys/stat.h>

#include "accounts_fixture.h"
#include "cgi_harness.h"
#include "foundation/host/io.h"

namespace {

using acctest::AccountsTest;
using twtest::ReadFile;

// Reads and writes the flags byte of a password file directly. Tests can then set a starting value
// and check the raw result without depending on the MUF_ functions under test.
class UserFlagTest : public AccountsTest {
protected:
    // The flags byte as stored (offset 71 of the 76-byte record).
    int StoredFlags(const std::string &uid) {
        std::string raw = ReadFile(PassFile(uid));
        // Returns -1 unless the file is exactly 76 bytes long, so a missing or wrongly sized
        // record never equals any expected flag value (0..255).
        return raw.size() == 76 ? static_cast<unsigned char>(raw[71]) : -1;
    }
    void SetStoredFlags(const std::string &uid, uint8_t flags) {
        // Sets the byte through ReadPass and WritePass rather than MUF_UserFlagSet, so the
        // starting state does not depend on the code being tested.
        PasswordRecord rec;
        ASSERT_EQ(ReadPass(uid.c_str(), &rec), 0);
        rec.flags = flags;
        ASSERT_EQ(WritePass(uid.c_str(), &rec), 0);
    }
};

TEST_F(UserFlagTest, SetChangesOnlyTheFlagsByte) {
    MakeAccount("alice");
    // Each case gives the stored byte, the bits and mode passed, and the byte expected after. For
    // example, CLEAR of 0x02 from 0x03 leaves 0x01, ADD of a bit already set changes nothing, and
    // REPLACE with 0x00 clears even the undefined 0x80.
    struct Case {
        uint8_t before;
        int bits;
        int mode;
        int after;
    } cases[] = {
        {0x03, 0x02, MUF_MODE_CLEAR, 0x01},
        {0x03, 0x04, MUF_MODE_REPLACE, 0x04},
        {0x01, 0x02, MUF_MODE_ADD, 0x03},
        {0x81, 0x01, MUF_MODE_CLEAR, 0x80},  // bits without a meaning are kept
        {0x02, 0x02, MUF_MODE_ADD, 0x02},
        {0x83, 0x00, MUF_MODE_REPLACE, 0x00},
    };
    for (const Case &c : cases) {
        // Every case starts from its own stored byte, so no case depends on the result of the one
        // before.
        SetStoredFlags("alice", c.before);
        std::string before = ReadFile(PassFile("alice"));
        EXPECT_EQ(MUF_UserFlagSet("alice", c.bits, c.mode), 0);
        std::string after = ReadFile(PassFile("alice"));
        EXPECT_EQ(StoredFlags("alice"), c.after) << int(c.before) << " " << c.bits << " mode " << c.mode;
        // Copying the new flags byte into the old image makes the two equal exactly when no other
        // byte of the record changed.
        before[71] = after[71];
        EXPECT_EQ(after, before) << "every other byte of the record is unchanged";
        // Checks all eight bits one by one; MUF_UserFlagTest answers 1 or 0 for each, matching the
        // expected byte.
        for (int bit = 1; bit <= 128; bit <<= 1)
            EXPECT_EQ(MUF_UserFlagTest("alice", bit), (c.after & bit) ? 1 : 0) << bit;
        // 0xEE is a value no case expects, so a Get that left its output untouched would be
        // caught.
        unsigned char got = 0xEE;
        EXPECT_EQ(MUF_UserFlagGet("alice", &got), 0);
        EXPECT_EQ(got, c.after);
    }
}

TEST_F(UserFlagTest, CurrentUserWhenNoIDIsGiven) {
    MakeAccount("bob");
    // The session address has a capital letter and a domain, yet a null ID and an empty ID both
    // reach the record that StoredFlags reads as bob.
    snprintf(session.user_addr, sizeof session.user_addr, "Bob@localdomain");
    EXPECT_EQ(MUF_UserFlagSet(nullptr, USER_FLAG_NEVER_EXPIRE, MUF_MODE_ADD), 0);
    EXPECT_EQ(MUF_UserFlagTest("", USER_FLAG_NEVER_EXPIRE), 1);
    EXPECT_EQ(StoredFlags("bob"), USER_FLAG_NEVER_EXPIRE);
}

TEST_F(UserFlagTest, FailuresAreReportedAndLogged) {
    MakeAccount("alice");
    unsigned char flags = 0xEE;
    // -4 is the answer for bad arguments: a null output pointer, a mode such as 2 or -2, or a bit
    // of 0, above 255 or negative.
    EXPECT_EQ(MUF_UserFlagGet("alice", nullptr), -4);
    EXPECT_EQ(MUF_UserFlagSet("alice", 1, 2), -4);
    EXPECT_EQ(MUF_UserFlagSet("alice", 1, -2), -4);
    EXPECT_EQ(MUF_UserFlagTest("alice", 0), -4);
    EXPECT_EQ(MUF_UserFlagTest("alice", 256), -4);
    EXPECT_EQ(MUF_UserFlagTest("alice", -1), -4);

    // Get and Test answer -1 for an account with no password file. Set answers -3 instead and logs
    // the failed ReadPass with both the given and the normalised ID.
    EXPECT_EQ(MUF_UserFlagGet("nobody", &flags), -1);
    EXPECT_EQ(flags, 0) << "the output is cleared first";
    EXPECT_EQ(MUF_UserFlagTest("nobody", 1), -1);
    EXPECT_EQ(MUF_UserFlagSet("Nobody", 1, MUF_MODE_ADD), -3);
    EXPECT_FALSE(twtest::Exists(PassFile("nobody"))) << "a flag change never creates a password file";
    EXPECT_NE(ReadFile(root.path("log/error.log")).find("user_flag: error in ReadPass(Nobody:nobody@localdomain)."),
              std::string::npos);

    // A write that fails leaves the stored byte as it was.
    SetStoredFlags("alice", 0x01);
    // The injected failure makes the record write fail: Set answers -2, the stored 0x01 survives,
    // and the failed WritePass is logged.
    tw::fault::Set(1, tw::fault::kFail);
    EXPECT_EQ(MUF_UserFlagSet("alice", 0x02, MUF_MODE_ADD), -2);
    tw::fault::Set(0, tw::fault::kFail);
    EXPECT_EQ(StoredFlags("alice"), 0x01);
    EXPECT_NE(ReadFile(root.path("log/error.log")).find("user_flag: error in WritePass(alice:alice@localdomain)."),
              std::string::npos);
}

TEST_F(UserFlagTest, SuspendedRecordIsNeitherRewrittenNorGivesItsLevel) {
    MakeAccount("carol");
    PasswordRecord rec;
    ASSERT_EQ(ReadPass("carol", &rec), 0);
    rec.level = 4;
    ASSERT_EQ(WritePass("carol", &rec), 0);
    EXPECT_EQ(ReadUserLevel("carol"), 4);
    // Mode 04600 marks the record suspended. ReadUserLevel then gives 1 instead of the stored 4,
    // and Set refuses with -3 without rewriting the file, so the mode bits survive.
    ASSERT_EQ(chmod(PassFile("carol").c_str(), 04600), 0);
    EXPECT_EQ(ReadUserLevel("nobody"), 1);  // also moves this process's read cache off carol
    EXPECT_EQ(ReadUserLevel("carol"), 1);
    EXPECT_EQ(MUF_UserFlagSet("carol", 1, MUF_MODE_ADD), -3);
    EXPECT_EQ(ModeOf(PassFile("carol")), 04600) << "the suspension mark stays";
}

class LevelTest : public AccountsTest {
protected:
    void SetUp() override {
        // Level 3 has priv 0x06; the sizes differ in every field and level.
        root.WriteConf(
            "MYHOSTNAME=mail.test\nMYDOMAIN=localdomain\n"
            "LEVELS={1,10,11,12,13}{3,20,21,22,23}{0,30,31,32,33}{6,40,41,42,43}{255,50,51,52,53}"
            "{-1,60,61,62,63}\n");
        // StartIni loads the configuration just written; 1 is its success answer here.
        ASSERT_EQ(StartIni(), 1);
    }
};

TEST_F(LevelTest, PrivilegeAnswers) {
    struct Case {
        int level;
        int mask;
        int want;
    } cases[] = {
        {3, 0x04, 1}, {3, 0x02, 1}, {3, 0x01, 0}, {3, 0x00, 0}, {0, 0x01, 1}, {2, 0xFF, 0},
        {5, 0x40000000, 1},  // a mask of every bit
        {7, 0x04, 0},  {6, 0x01, 0}, {-1, 0x01, 0}, {-6, 0xFF, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(level_priv_check(c.level, c.mask), c.want) << c.level << "/" << c.mask;
    // With the privilege present, level_user_check returns 1 and lets the request go on.
    EXPECT_EQ(level_user_check(3, 0x04), 1);
}

TEST_F(LevelTest, SizeLimitsComeFromTheirOwnField) {
    for (int level = 0; level <= 5; ++level) {
        // Each getter is compared with the parsed table. Every field of every level holds a
        // different number, so a getter reading the wrong field would fail.
        const LevelRecord &l = GINI->levels[level];
        EXPECT_EQ(level_priv_quota(level), l.quota) << level;
        EXPECT_EQ(level_priv_mailsize(level), l.mailsize) << level;
        EXPECT_EQ(level_priv_out_mailsize(level), l.out_mailsize) << level;
        EXPECT_EQ(level_priv_attachsize(level), l.attachsize) << level;
    }
    // Level 1 is the second brace, so its quota is 20.
    EXPECT_EQ(level_priv_quota(1), 20);
    // Outside levels 0..5 every size limit is 0.
    for (int level : {-1, 6, 100}) {
        EXPECT_EQ(level_priv_quota(level), 0);
        EXPECT_EQ(level_priv_mailsize(level), 0);
        EXPECT_EQ(level_priv_out_mailsize(level), 0);
        EXPECT_EQ(level_priv_attachsize(level), 0);
    }
}

TEST_F(LevelTest, MissingPrivilegeEndsTheRequestWithThePage) {
    TW_FormDirSet("en");
    // Level 2's mask is 0, so the check fails. A status of 1 or 0 instead of the lambda's 50 or 51
    // shows that the request ended inside level_user_check.
    auto refuse = [] { return level_user_check(2, 0x01) == 1 ? 50 : 51; };

    twtest::CgiResponse bare = twtest::RunCgi(twtest::CgiRequest::Get(""), refuse);
    EXPECT_EQ(bare.status, 1);
    // Without level_error.dat in the form directory, a built-in message is sent and the request
    // exits with 1.
    EXPECT_EQ(bare.output, "Content-Type: text/html\r\n\r\nYou don't have enough permission\n");

    twtest::MakeDirs(session.form_dir);
    // Once the page exists under the form directory chosen by TW_FormDirSet, its content is sent
    // as is and the exit status is 0.
    twtest::WriteFile(std::string(session.form_dir) + "/level_error.dat", "<p>not for you</p>");
    twtest::CgiResponse page = twtest::RunCgi(twtest::CgiRequest::Get(""), refuse);
    EXPECT_EQ(page.status, 0);
    EXPECT_EQ(page.output, "Content-Type: text/html\r\n\r\n<p>not for you</p>");
}

}  // namespace
