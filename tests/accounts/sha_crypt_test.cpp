// SHA-256-crypt and SHA-512-crypt against the published test vectors, the
// rounds clamp, and the recognition of SHA-crypt hashes.
#include <crypt.h>
#include <cstring>
#include <string>

#include "tarnwick_accounts.h"
#include "tw_test.h"

namespace {

struct Vector {
    const char *setting;
    const char *key;
    const char *expected;
};

const Vector kSha256Vectors[] = {
    {"$5$saltstring", "Hello world!", "$5$saltstring$5B8vYYiY.CVt1RlTTf8KbXBH3hsxY/GNooZaBBGWEc5"},
    {"$5$rounds=10000$saltstringsaltstring", "Hello world!",
     "$5$rounds=10000$saltstringsaltst$3xv.VbSHBb41AL9AvLeujZkZRBAwqFMz2.opqey6IcA"},
    {"$5$rounds=5000$toolongsaltstring", "This is just a test",
     "$5$rounds=5000$toolongsaltstrin$Un/5jzAHMgOGZ5.mWJpuVolil07guHPvOW8mGRcvxa5"},
    {"$5$rounds=1400$anotherlongsaltstring",
     "a very much longer text to encrypt.  This one even stretches over morethan one line.",
     "$5$rounds=1400$anotherlongsalts$Rx.j8H.h8HjEDGomFU8bDkXm3XIUnzyxf12oP84Bnq1"},
    {"$5$rounds=77777$short", "we have a short salt string but not a short password",
     "$5$rounds=77777$short$JiO1O3ZpDAxGJeaDIuqCoEFysAe1mZNJRs3pw0KQRd/"},
    {"$5$rounds=123456$asaltof16chars..", "a short string",
     "$5$rounds=123456$asaltof16chars..$gP3VQ/6X7UUEW3HkBn2w1/Ptq2jxPyzV/cZKmF/wJvD"},
    {"$5$rounds=10$roundstoolow", "the minimum number is still observed",
     "$5$rounds=1000$roundstoolow$yfvwcWrQ8l/K0DAWyuPMDNHpIVlTQebY9l/gL972bIC"},
};

const Vector kSha512Vectors[] = {
    {"$6$saltstring", "Hello world!",
     "$6$saltstring$svn8UoSVapNtMuq1ukKS4tPQd8iKwSMHWjl/O817G3uBnIFNjnQJuesI68u4OTLiBFdcbYEdFCoEOfaS35inz1"},
    {"$6$rounds=10000$saltstringsaltstring", "Hello world!",
     "$6$rounds=10000$saltstringsaltst$OW1/O6BYHV6BcXZu8QVeXbDWra3Oeqh0sbHbbMCVNSnCM/UrjmM0Dp8vOuZeHBy/YTBmSK6H9qs/"
     "y3RnOaw5v."},
    {"$6$rounds=5000$toolongsaltstring", "This is just a test",
     "$6$rounds=5000$toolongsaltstrin$lQ8jolhgVRVhY4b5pZKaysCLi0QBxGoNeKQzQ3glMhwllF7oGDZxUhx1yxdYcz/e1JSbq3y6JMxxl8audkUEm0"},
    {"$6$rounds=1400$anotherlongsaltstring",
     "a very much longer text to encrypt.  This one even stretches over morethan one line.",
     "$6$rounds=1400$anotherlongsalts$POfYwTEok97VWcjxIiSOjiykti.o/pQs.wPvMxQ6Fm7I6IoYN3CmLs66x9t0oSwbtEW7o7UmJEiDwGqd8p4ur1"},
    {"$6$rounds=77777$short", "we have a short salt string but not a short password",
     "$6$rounds=77777$short$WuQyW2YR.hBNpjjRhpYD/ifIw05xdfeEyQoMxIXbkvr0gge1a1x3yRULJ5CCaUeOxFmtlcGZelFl5CxtgfiAc0"},
    {"$6$rounds=123456$asaltof16chars..", "a short string",
     "$6$rounds=123456$asaltof16chars..$BtCwjqMJGx5hrJhZywWvt0RLE8uZ4oPwcelCjmw2kSYu.Ec6ycULevoBK25fs2xXgMNrCzIMVcgEJAstJeonj1"},
    {"$6$rounds=10$roundstoolow", "the minimum number is still observed",
     "$6$rounds=1000$roundstoolow$kUMsbe306n21p9R.FRkW3IGn.S9NPN0x50YhH1xhLsPuWGsUSklZt58jaTfF4ZEQpyUNGc0dqbpBYYBaHHrsX."},
};

TEST(ShaCrypt, PublishedVectors) {
    for (const Vector &v : kSha256Vectors) {
        // The ASSERT stops the test on a null result, so the STREQ below never reads through a
        // null pointer.
        const char *got = sha256_crypt(v.key, v.setting);
        ASSERT_NE(got, nullptr) << v.setting;
        EXPECT_STREQ(got, v.expected) << v.setting;
        // passwd_crypt has only the "$5$" prefix to choose the SHA-256 routine by, and must give
        // the same hash.
        EXPECT_STREQ(passwd_crypt(v.key, v.setting), v.expected) << "dispatch " << v.setting;
    }
    for (const Vector &v : kSha512Vectors) {
        const char *got = sha512_crypt(v.key, v.setting);
        ASSERT_NE(got, nullptr) << v.setting;
        EXPECT_STREQ(got, v.expected) << v.setting;
        EXPECT_STREQ(passwd_crypt(v.key, v.setting), v.expected) << "dispatch " << v.setting;
    }
}

// The platform's own SHA-crypt must agree wherever it accepts the setting
// (it refuses rounds below 1000, which this implementation clamps).
TEST(ShaCrypt, AgreesWithPlatformCrypt) {
    // These settings cover the default rounds, exactly the 1000 minimum, a 19-character salt that
    // is cut to 16, and an odd count. None goes below 1000, which the platform would reject.
    const char *settings[] = {"$5$abc", "$5$rounds=1000$x", "$5$rounds=2345$0123456789abcdefXYZ", "$6$abc",
                              "$6$rounds=1001$saltsalt"};
    const std::string long_key(150, 'k');
    // The keys are 0, 1, 32 and 150 bytes long: empty, shorter than, equal to and longer than a
    // SHA-256 digest, and the last is longer than a SHA-512 digest too.
    const char *keys[] = {"", "p", "a password of exactly thirty-two", long_key.c_str()};
    // crypt_rn works in this caller-owned area, which is zeroed once and reused for every call.
    struct crypt_data data = {};
    for (const char *setting : settings) {
        for (const char *key : keys) {
            const char *ours = passwd_crypt(key, setting);
            ASSERT_NE(ours, nullptr);
            // The result is held in its own string before crypt_rn runs, so the comparison does
            // not depend on what the returned pointer refers to later.
            std::string mine = ours;
            const char *theirs = crypt_rn(key, setting, &data, sizeof data);
            ASSERT_NE(theirs, nullptr) << setting;
            EXPECT_EQ(mine, theirs) << setting << " / " << key;
        }
    }
}

TEST(ShaCrypt, RoundsPartOnlyWhenNamedAndClamped) {
    std::string def = sha256_crypt("pw", "$5$salt");
    EXPECT_EQ(def.rfind("$5$salt$", 0), 0u);
    // "$5$salt$" is 8 characters and the SHA-256 hash text adds 43. There is no rounds part, since
    // none was named.
    EXPECT_EQ(def.size(), 8u + 43u);
    // Without the closing "$" the digits are part of the salt.
    std::string unclosed = sha256_crypt("pw", "$5$rounds=2000");
    EXPECT_EQ(unclosed.rfind("$5$rounds=2000$", 0), 0u);
    // Here "rounds=2000" is the whole salt: 15 characters of "$5$rounds=2000$" plus 43.
    EXPECT_EQ(unclosed.size(), 15u + 43u);
    // Clamped up: identical to naming 1000 rounds.
    std::string low = sha512_crypt("pw", "$6$rounds=0$s$ignored");
    EXPECT_EQ(low, std::string(sha512_crypt("pw", "$6$rounds=1000$s")));
}

TEST(ShaCrypt, RecognisesShaHashesAndExtractsTheSetting) {
    // size is the byte count given for the setting buffer, which holds at most size - 1 characters
    // plus a NUL, so size 10 leaves "$6$rounds". result is the expected return, and "$5$saltonly"
    // is rejected for having no "$" after the salt.
    struct Case {
        const char *hash;
        int size;
        int result;
        const char *setting;
    } cases[] = {
        {"$5$saltstring$5B8vYYiY", 32, 1, "$5$saltstring"},
        {"$5$rounds=1000$saltstringsalts$OW1", 32, 1, "$5$rounds=1000$saltstringsalts"},
        // 32 characters of setting: cut to 31, so such a hash never verifies.
        {"$6$rounds=10000$saltstringsaltst$OW1", 32, 1, "$6$rounds=10000$saltstringsalts"},
        {"$6$rounds=10000$saltstringsaltst$OW1", 10, 1, "$6$rounds"},
        {"$5$rounds=12x$salt$h", 32, 1, "$5$rounds=12x"},  // not a rounds part
        {"$5$saltonly", 32, 0, ""},
        {"$1$abcdef$xyz", 32, 0, ""},
        {"ab01234567890", 32, 0, ""},
        {"", 32, 0, ""},
    };
    for (const Case &c : cases) {
        // Prefilling with 'X' makes the STREQ fail if a case leaves the buffer untouched: even a
        // rejected hash must leave an empty string there.
        char out[32];
        memset(out, 'X', sizeof out);
        EXPECT_EQ(is_sha_crypted_string(c.hash, out, c.size), c.result) << c.hash;
        EXPECT_STREQ(out, c.setting) << c.hash;
    }
    // A null hash is rejected, and the null buffer is never written.
    EXPECT_EQ(is_sha_crypted_string(nullptr, nullptr, 0), 0);
    // A null buffer with size 0 still gets the hash recognised; only the setting copy is left out.
    EXPECT_EQ(is_sha_crypted_string("$5$s$h", nullptr, 0), 1);
}

}  // namespace
