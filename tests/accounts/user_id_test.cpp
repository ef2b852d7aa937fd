// User-ID rules, normalisation and the existence test.
#include <cstring>
#include <sys/stat.h>

#include "accounts_fixture.h"

namespace {

using acctest::AccountsTest;

TEST_F(AccountsTest, ValidIDChkWithTheBuiltInPattern) {
    struct Case {
        const char *uid;
        int result;
    } cases[] = {
        {"Ab_1", 0},
        {"Ab_1@localdomain", 0},
        {"alice@example.com", 0},
        {"a.b", -1},            // passes the character rules, not the pattern
        {"1abc", -1},           // must start with a letter
        {"a b", -1},            // space is a forbidden character
        {"a%b", -1},
        {"a@x/../..@dom", -1},  // the name "a" alone would pass
        {"alice@bad/dom", -1},
        {"alice@", -1},
        {"", -1},
    };
    // MUSER_ValidIDChk answers only 0 or -1. A domain part is checked as well as the name, so a
    // valid name cannot carry a bad domain.
    for (const Case &c : cases) EXPECT_EQ(MUSER_ValidIDChk(c.uid), c.result) << c.uid;
    EXPECT_EQ(MUSER_ValidIDChk(nullptr), -1);
}

// A bare name is judged by the name rules alone: whether a domain is
// configured, or how long it is, does not change the answer.
TEST_F(AccountsTest, ValidIDChkOfABareNameNeedsNoDomain) {
    // A name of 63 characters passes and one of 64 fails, whatever MYDOMAIN holds: the usual
    // domain, an empty one or one of 120 characters.
    const std::string longest(63, 'a'), too_long(64, 'a'), long_domain(120, 'd');
    struct Case {
        const char *uid;
        int result;
    } cases[] = {
        {"alice", 0}, {"Ab_1", 0}, {longest.c_str(), 0}, {too_long.c_str(), -1},
        {"1abc", -1}, {"a b", -1}, {"a/b", -1},
    };
    for (const std::string &domain : {std::string("localdomain"), std::string(), long_domain}) {
        // Writes the domain straight into the loaded configuration, so each round of the loop is
        // judged under a different MYDOMAIN.
        snprintf(GINI->MYDOMAIN, sizeof GINI->MYDOMAIN, "%s", domain.c_str());
        for (const Case &c : cases)
            EXPECT_EQ(MUSER_ValidIDChk(c.uid), c.result) << c.uid << " with MYDOMAIN \"" << domain << '"';
    }
}

TEST_F(AccountsTest, ValidIDChkWithAConfiguredPattern) {
    // The configured pattern replaces the built-in one: dots now pass and capitals fail.
    WriteRoduva("USERID_PATTERN=^[a-z.]+$\n");
    EXPECT_EQ(MUSER_ValidIDChk("a.b"), 0);
    EXPECT_EQ(MUSER_ValidIDChk("a.b@localdomain"), 0);
    EXPECT_EQ(MUSER_ValidIDChk("Ab"), -1);
    // The pattern allows them, the path-safety check does not.
    EXPECT_EQ(MUSER_ValidIDChk(".ab"), -1);
    EXPECT_EQ(MUSER_ValidIDChk("ab@.."), -1);
}

TEST_F(AccountsTest, ValidIDChkRejectsEverythingWhenThePatternIsBroken) {
    // A pattern that cannot be compiled makes every ID fail rather than every ID pass.
    WriteRoduva("USERID_PATTERN=([a-z\n");
    EXPECT_EQ(MUSER_ValidIDChk("abc"), -1);
}

TEST_F(AccountsTest, IDNormalize) {
    struct Case {
        const char *uid;
        const char *domain;
        int size;
        const char *expected;
    } cases[] = {
        {"Alice", nullptr, 64, "alice@localdomain"},
        {"Alice", "", 64, "alice@localdomain"},
        {"Alice@Example.COM", nullptr, 64, "alice@example.com"},
        {"Bob", "Other.Dom", 64, "bob@other.dom"},
        {"a@b@C", nullptr, 64, "a@b@c"},
        {"alice", nullptr, 8, "alice@"},  // at most size - 2 characters
        {"alice", nullptr, 1, ""},
    };
    for (const Case &c : cases) {
        char out[64];
        // Filling the buffer with 'X' shows where the terminator lands. Size 8 yields "alice@", 6
        // = 8 - 2 characters, and size 1 yields the empty string.
        memset(out, 'X', sizeof out);
        ASSERT_EQ(MUSER_IDNormalize(c.uid, c.domain, out, c.size), 0) << c.uid;
        EXPECT_STREQ(out, c.expected) << c.uid << " size " << c.size;
    }
    char out[8];
    // A null ID, a null output or a zero size all fail with -1.
    EXPECT_EQ(MUSER_IDNormalize(nullptr, nullptr, out, sizeof out), -1);
    EXPECT_EQ(MUSER_IDNormalize("a", nullptr, nullptr, 8), -1);
    EXPECT_EQ(MUSER_IDNormalize("a", nullptr, out, 0), -1);

    // MUSER_IDNormalizedGet returns the normalised text, or null for an empty or null ID.
    EXPECT_STREQ(MUSER_IDNormalizedGet("X", nullptr), "x@localdomain");
    EXPECT_EQ(MUSER_IDNormalizedGet("", nullptr), nullptr);
    EXPECT_EQ(MUSER_IDNormalizedGet(nullptr, nullptr), nullptr);
}

TEST_F(AccountsTest, UserExistForMissingNormalAndSuspendedAccounts) {
    // user_exist answers 0 for no account and 1 for an ordinary one, found under any case or with
    // its domain. It answers 2 once the password file has mode 04600.
    EXPECT_EQ(user_exist("alice"), 0);
    MakeAccount("alice");
    EXPECT_EQ(user_exist("alice"), 1);
    EXPECT_EQ(user_exist("ALICE@LocalDomain"), 1);
    ASSERT_EQ(chmod(PassFile("alice").c_str(), 04600), 0);
    EXPECT_EQ(user_exist("alice"), 2);
    EXPECT_EQ(user_exist(""), 0);
    EXPECT_EQ(user_exist(nullptr), 0);
}

TEST_F(AccountsTest, UserHomeSrvNamesThisHostForExistingUsers) {
    char out[128] = "untouched";
    // Without the account, the output buffer keeps its contents; with it, the host name mail.test
    // is written and the answer is 1.
    EXPECT_EQ(user_homesrv("alice", out), 0);
    EXPECT_STREQ(out, "untouched");
    MakeAccount("alice");
    EXPECT_EQ(user_homesrv("alice", out), 1);
    EXPECT_STREQ(out, "mail.test");
}

}  // namespace
