// Checking passwords against stored hashes of every form, and the shapes of
// newly made hashes in each configured method.
#include <cstring>
#include <set>
#include <string>

#include "accounts_fixture.h"

namespace {

using acctest::AccountsTest;

// The 64 characters that crypt salts are drawn from. ExpectShape checks every salt against it.
constexpr const char *kAlphabet = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Each stored hash accepts its own password and refuses a wrong, an empty and a null attempt. The
// name argument is any text here.
TEST(PasswordCompare, EveryStoredForm) {
    struct Case {
        const char *stored;
        const char *right;
    } cases[] = {
        {"abNANd1rDfiNc", "secret"},                     // DES: setting is 2 characters
        {"$1$abcdef$8xWYR8OOgQ290cAuSlLIo.", "secret"},  // MD5-crypt: up to the third "$"
        {"$5$saltstring$5B8vYYiY.CVt1RlTTf8KbXBH3hsxY/GNooZaBBGWEc5", "Hello world!"},
        {"$5$rounds=1000$roundstoolow$yfvwcWrQ8l/K0DAWyuPMDNHpIVlTQebY9l/gL972bIC",
         "the minimum number is still observed"},
        // SHA-512 hashes do not fit the record but a caller may still verify one.
        {"$6$saltstring$svn8UoSVapNtMuq1ukKS4tPQd8iKwSMHWjl/O817G3uBnIFNjnQJuesI68u4OTLiBFdcbYEdFCoEOfaS35inz1",
         "Hello world!"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(password_compare("anyone", c.right, c.stored), 1) << c.stored;
        EXPECT_EQ(password_compare("anyone", "wrong", c.stored), 0) << c.stored;
        EXPECT_EQ(password_compare("anyone", "", c.stored), 0) << c.stored;
        EXPECT_EQ(password_compare("anyone", nullptr, c.stored), 0) << c.stored;
    }
}

TEST(PasswordCompare, HashesThatMustNeverMatch) {
    // The platform's failure texts, an empty hash, and a SHA-crypt hash
    // whose setting is longer than 31 characters.
    const char *stored[] = {"*0", "*1", "", "!!", "$6$rounds=10000$saltstringsaltst$OW1/O6BYHV6BcXZu8QVeXbDWra3Oeqh0sbHbbMCV"
                                                 "NSnCM/UrjmM0Dp8vOuZeHBy/YTBmSK6H9qs/y3RnOaw5v."};
    // Every attempt is refused, including the empty one and "*0", which is identical to one of the
    // stored values.
    for (const char *s : stored)
        for (const char *attempt : {"", "*0", "Hello world!", "x"})
            EXPECT_EQ(password_compare(nullptr, attempt, s), 0) << s << " / " << attempt;
    // A null stored hash refuses too.
    EXPECT_EQ(password_compare(nullptr, "x", nullptr), 0);
}

// Null arguments, and the settings "!!" and "*0", give null rather than a hash. A two-character
// DES setting gives the 13-character hash.
TEST(PasswdCrypt, FailuresAreNull) {
    EXPECT_EQ(passwd_crypt("pw", nullptr), nullptr);
    EXPECT_EQ(passwd_crypt(nullptr, "ab"), nullptr);
    EXPECT_EQ(passwd_crypt("pw", "!!"), nullptr);
    EXPECT_EQ(passwd_crypt("pw", "*0"), nullptr);
    EXPECT_STREQ(passwd_crypt("secret", "ab"), "abNANd1rDfiNc");
}

// Only character 150 differs from 'p'. The full password matches its 128-character prefix but not
// the 127-character one. A hash made from the prefix accepts the full 200 characters.
TEST_F(AccountsTest, OnlyTheFirst128CharactersOfAPasswordCount) {
    std::string longpw(200, 'p');
    longpw[150] = 'X';
    std::string stored = EncryptPass(longpw.c_str());
    EXPECT_EQ(password_compare(nullptr, longpw.c_str(), stored.c_str()), 1);
    EXPECT_EQ(password_compare(nullptr, longpw.substr(0, 128).c_str(), stored.c_str()), 1);
    EXPECT_EQ(password_compare(nullptr, longpw.substr(0, 127).c_str(), stored.c_str()), 0);
    std::string from_prefix = EncryptPass(longpw.substr(0, 128).c_str());
    EXPECT_EQ(password_compare(nullptr, longpw.c_str(), from_prefix.c_str()), 1);
}

// Checks "prefix + salt + $ + hash" with the salt from the crypt alphabet.
void ExpectShape(const std::string &hash, const std::string &prefix, size_t salt_len, size_t total) {
    // Total length fixes the hash part. For example, "$1$" (3) plus a 6-character salt, "$" and a
    // 22-character hash gives 32, and "$5$" plus 16, "$" and 43 gives 63.
    ASSERT_EQ(hash.size(), total) << hash;
    ASSERT_EQ(hash.compare(0, prefix.size(), prefix), 0) << hash;
    std::string salt = hash.substr(prefix.size(), salt_len);
    EXPECT_EQ(salt.find_first_not_of(kAlphabet), std::string::npos) << hash;
    EXPECT_EQ(hash[prefix.size() + salt_len], '$') << hash;
}

// With no method configured, method 0 is used. Twenty hashes may share at most one salt pair, so
// at least 19 of the 20 salts must differ.
TEST_F(AccountsTest, NewHashesAreMd5CryptByDefault) {
    EXPECT_EQ(s_GetShaDefMethod(), 0);
    std::set<std::string> salts;
    for (int i = 0; i < 20; ++i) {
        std::string hash = EncryptPass("pw");
        ExpectShape(hash, "$1$", 6, 32);
        EXPECT_EQ(password_compare(nullptr, "pw", hash.c_str()), 1);
        salts.insert(hash.substr(3, 6));
    }
    EXPECT_GE(salts.size(), 19u) << "salts come from a random source";
    ExpectShape(EncryptPassOrig("pw"), "$1$", 6, 32);
    // An empty or null password gives an empty string instead of a hash, which password_compare
    // then never matches.
    EXPECT_STREQ(EncryptPass(""), "");
    EXPECT_STREQ(EncryptPass(nullptr), "");
    EXPECT_STREQ(EncryptPassOrig(""), "");
}

TEST_F(AccountsTest, NewHashesAreSha256CryptWhenConfigured) {
    WriteRoduva("PASSWD_CRYPT_METHOD = SHA256\n");
    EXPECT_EQ(s_GetShaDefMethod(), 1);
    std::string hash = EncryptPass("pw");
    ExpectShape(hash, "$5$", 16, 63);
    EXPECT_EQ(password_compare(nullptr, "pw", hash.c_str()), 1);
    EXPECT_EQ(password_compare(nullptr, "pW", hash.c_str()), 0);
    // Each call draws a new salt, so the same password hashes differently.
    EXPECT_NE(std::string(EncryptPass("pw")), hash);
    EXPECT_STREQ(EncryptPass(""), "");

    // And a whole account created this way verifies.
    MakeAccount("alice", "pw");
    PasswordRecord rec;
    memset(&rec, 0, sizeof rec);
    ASSERT_EQ(ReadPass("alice", &rec), 0);
    // 63 characters plus the terminating NUL fill the 64-byte hash field of the password record.
    EXPECT_EQ(strlen(rec.crypted), 63u);
    EXPECT_EQ(password_compare("alice", "pw", rec.crypted), 1);
}

// "sha512" is not taken as a method. The method stays 0 and MD5-crypt hashes are made, since a
// SHA-512 hash of 3 + 16 + 1 + 86 characters would exceed the 64-byte field.
TEST_F(AccountsTest, Sha512MethodFallsBackToMd5Crypt) {
    WriteRoduva("PASSWD_CRYPT_METHOD=sha512\n");
    EXPECT_EQ(s_GetShaDefMethod(), 0);
    ExpectShape(EncryptPass("pw"), "$1$", 6, 32);
}

}  // namespace
