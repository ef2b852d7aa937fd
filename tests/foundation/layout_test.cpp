// The storage layout: bucket hash, domain directories and user homes, the
// path-safety checks on user IDs and domains, public paths and the
// download store.
#include <cstdint>
#include <string>
#include <sys/stat.h>

#include "tw_test.h"

namespace {

using twtest::Exists;
using twtest::RootTest;

int Mode(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

class LayoutTest : public RootTest {
protected:
    void SetUp() override {
        root.WriteConf("MYHOSTNAME=mail.localdomain\nMYDOMAIN=localdomain\n");
        ASSERT_EQ(StartIni(), 1);
    }
};

TEST(BucketHash, KnownValues) {
    struct Case {
        const char *s;
        int hash;
    } cases[] = {{"alice", 527}, {"bob", 840}, {"webmaster", 1726}, {"localdomain", 1342}, {"site", 1666}, {"corp", 1024}};
    for (const Case &c : cases) EXPECT_EQ(TW_BucketHash(c.s), c.hash) << c.s;
}

// The hash written out step by step in 64-bit arithmetic, wrapping to a
// signed 32-bit value by hand after each doubling.
int64_t ReferenceHash(const std::string &s) {
    auto as_signed = [](unsigned char b) { return b > 127 ? int64_t{b} - 256 : int64_t{b}; };
    auto wrap32 = [](int64_t x) {
        int64_t m = ((x % 4294967296) + 4294967296) % 4294967296;
        return m >= 2147483648 ? m - 4294967296 : m;
    };
    size_t n = s.size();
    int64_t h = as_signed(static_cast<unsigned char>(s[n / 2])) + 19;
    h ^= as_signed(static_cast<unsigned char>(s[n - 1])) * 2;
    for (size_t i = 1; i <= n; ++i) {
        unsigned char b = i < n ? static_cast<unsigned char>(s[i]) : 0;
        h = wrap32(h * 2) ^ b;
        while (h > 4094) h -= 4095;
    }
    return h;
}

TEST(BucketHash, BytesAboveAsciiCountAsSignedInTheSeed) {
    // "renée" is r e n C3 A9 e (n = 6): seed (signed C3 = -61) + 19 = -42,
    // then -42 XOR (101 * 2) = -228. Doubling and XOR with s[1..6]:
    // e -419, n -812, C3 -1685, A9 -3457, e -7013, NUL -14026. A negative h
    // is never above 4094, so nothing is subtracted.
    // "björn" is b j C3 B6 r n: seed (signed C3) + 19 = -42, XOR 220 = -235;
    // then -448, -957, -2000, -4078, -8118, -16236.
    const std::string wraps = std::string(20, 'a') + "\xe9" + std::string(19, 'a');  // sign lost at step 24
    struct Case {
        std::string s;
        int hash;
    } cases[] = {{"ren\xc3\xa9""e", -14026},
                 {"bj\xc3\xb6rn", -16236},
                 {"a\xff""b", 1416},
                 {"\x80", 294},
                 {"\xff\xfe\x80\x81\xff\xff\xff\xff\xff\xff\xff\xff", -354134},
                 {wraps, 1445}};
    for (const Case &c : cases) {
        EXPECT_EQ(ReferenceHash(c.s), c.hash) << c.s;
        EXPECT_EQ(TW_BucketHash(c.s.c_str()), c.hash) << c.s;
    }
    for (const char *ascii : {"alice", "webmaster", "localdomain"})
        EXPECT_EQ(TW_BucketHash(ascii), ReferenceHash(ascii)) << ascii;
}

TEST_F(LayoutTest, NonAsciiNamesLiveInTheBucketOfTheirHash) {
    // H("renée") = -14026 = 0xFFFFC936: bucket 9/36 (bits 8-11, then the low byte).
    char *home = user_home("ren\xc3\xa9""e@localdomain");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(std::string(home), root.path("usr/E/localdomain/9/36/ren\xc3\xa9""e"));
}

TEST_F(LayoutTest, HomesAndDomainDirectories) {
    const std::string alice = root.path("usr/E/localdomain/2/0F/alice");
    struct Case {
        const char *uid;
        std::string home;
    } cases[] = {
        {"alice@localdomain", alice},
        {"ALICE@LocalDomain", alice},  // letter case does not matter
        {"alice", alice},              // bare ID takes MYDOMAIN
        {"bob@site", root.path("usr/2/site/3/48/bob")},
        {"webmaster@corp", root.path("usr/0/corp/6/BE/webmaster")},
    };
    for (const Case &c : cases) EXPECT_EQ(std::string(user_home(c.uid)), c.home) << c.uid;

    // Two "@": the last one splits; the name keeps the first.
    std::string two = user_home("a@b@corp");
    EXPECT_EQ(two.rfind(root.path("usr/0/corp/"), 0), 0u) << two;
    EXPECT_EQ(two.substr(two.size() - 4), "/a@b");

    char out[TW_PATH_MAX];
    EXPECT_EQ(GetDomainDir("Site", out), 0);
    EXPECT_EQ(std::string(out), root.path("usr/2/site"));

    char user[256] = "untouched", domain[256] = "untouched";
    EXPECT_EQ(GetIDDomain("alice", user, domain), -1);
    EXPECT_STREQ(user, "untouched");
    EXPECT_EQ(GetIDDomain("a@b@Corp", user, domain), 0);
    EXPECT_STREQ(user, "a@b");
    EXPECT_STREQ(domain, "Corp");
}

TEST_F(LayoutTest, UnsafeIDsAndDomainsAreRefused) {
    const std::string n256(256, 'n');
    const char *refused[] = {
        "../x@localdomain", "x@../../etc", "x@..", "x@.", "x@.corp", "x@co..rp", "x@co/rp", "x@co_rp", "x@",
        "@localdomain",     ".hidden",     "..",   ".",   "a/b",     "a\x01" "b", "a\x7f",   "a\tb",
    };
    for (const char *uid : refused) {
        EXPECT_EQ(TW_UserIDCheck(uid), -1) << uid;
        EXPECT_STREQ(user_home(uid), "") << uid;
    }
    // Lengths: a name fits USER.DB's 64-byte owner field (63 bytes), a whole
    // ID (name@domain, MYDOMAIN for a bare one) 127 bytes. Longer IDs are
    // refused whole, never cut into another account's name.
    const std::string n63(63, 'n'), n64(64, 'n'), d125(125, 'd'), d126(126, 'd');
    struct Length {
        std::string uid;
        int rc;
    } lengths[] = {
        {n63 + "@localdomain", 0}, {n63, 0},      {n64 + "@localdomain", -1}, {n64, -1},
        {"x@" + d125, 0},          {"x@" + d126, -1}, {n256 + "@localdomain", -1}, {"x@" + std::string(256, 'd'), -1},
    };
    for (const Length &c : lengths) {
        EXPECT_EQ(TW_UserIDCheck(c.uid.c_str()), c.rc) << c.uid.size();
        EXPECT_EQ(user_home(c.uid.c_str())[0] != '\0', c.rc == 0) << c.uid.size();
    }
    // A domain named alone is a directory name: up to 255 bytes.
    EXPECT_EQ(TW_DomainCheck(std::string(255, 'd').c_str()), 0);
    EXPECT_EQ(TW_DomainCheck(std::string(256, 'd').c_str()), -1);
    // An "@" inside the name is fine.
    EXPECT_EQ(TW_UserIDCheck("first.last-1@mail.example-2.test"), 0);
    EXPECT_EQ(TW_UserIDCheck(nullptr), -1);

    const char *bad_domains[] = {"", "..", "../etc", "a/b", "a b", "a..b", ".a", "a\n"};
    char out[TW_PATH_MAX];
    for (const char *d : bad_domains) {
        EXPECT_EQ(TW_DomainCheck(d), -1) << d;
        EXPECT_EQ(GetDomainDir(d, out), -1) << d;
        EXPECT_STREQ(out, "");
        EXPECT_EQ(MakeDomainDir(d, nullptr), -1) << d;
    }
    EXPECT_EQ(MakeUserHome("../x@localdomain", nullptr), -1);
}

TEST_F(LayoutTest, MakingDomainsAndHomes) {
    char out[TW_PATH_MAX];
    EXPECT_EQ(MakeUserHome("alice@localdomain", out), -1) << "domain directory missing";
    EXPECT_FALSE(Exists(root.path("usr/E")));

    mode_t old = umask(077);
    ASSERT_EQ(MakeDomainDir("LocalDomain", out), 0);
    EXPECT_EQ(std::string(out), root.path("usr/E/localdomain/grp"));
    ASSERT_EQ(MakeUserHome("Alice@localdomain", out), 0);
    umask(old);
    EXPECT_EQ(std::string(out), std::string(user_home("alice@localdomain")));
    for (const char *rel : {"usr/E", "usr/E/localdomain", "usr/E/localdomain/grp", "usr/E/localdomain/2",
                            "usr/E/localdomain/2/0F", "usr/E/localdomain/2/0F/alice"})
        EXPECT_EQ(Mode(root.path(rel)), 0700) << rel;
    EXPECT_EQ(umask(old), old) << "umask restored";

    // Again: existing directories are fine.
    EXPECT_EQ(MakeDomainDir("localdomain", nullptr), 0);
    EXPECT_EQ(MakeUserHome("alice", nullptr), 0);
}

TEST_F(LayoutTest, PublicPaths) {
    char out[TW_PATH_MAX];
    std::string want = root.path("public/a/b/c.txt");
    EXPECT_EQ(GetPublicPath(nullptr, "a/b/c.txt", out, 1), static_cast<int>(want.size()));
    EXPECT_EQ(std::string(out), want);
    EXPECT_EQ(Mode(root.path("public/a")), 0770);
    EXPECT_EQ(Mode(root.path("public/a/b")), 0770);
    EXPECT_FALSE(Exists(want)) << "the last component is the caller's";

    EXPECT_EQ(GetPublicPath("", "/x/y", out, 0), static_cast<int>(root.path("public/x/y").size()));
    EXPECT_FALSE(Exists(root.path("public/x")));

    // A domain without its directory: the path, nothing made, a log line.
    EXPECT_GT(GetPublicPath("corp", "adbook/x", out, 1), 0);
    EXPECT_EQ(std::string(out), root.path("usr/0/corp/adbook/x"));
    EXPECT_FALSE(Exists(root.path("usr/0/corp")));
    EXPECT_NE(twtest::ReadFile(TW_ErrorLog()).find("GetPublicPath -- Domain Path Not Found (corp)"), std::string::npos);

    ASSERT_EQ(MakeDomainDir("corp", nullptr), 0);
    EXPECT_GT(GetPublicPath("corp", "adbook/x", out, 1), 0);
    EXPECT_EQ(Mode(root.path("usr/0/corp/adbook")), 0770);

    for (const char *rel : {"../x", "a/../../x", "a/..", ".."}) {
        EXPECT_EQ(GetPublicPath(nullptr, rel, out, 1), -1) << rel;
        EXPECT_STREQ(out, "");
    }
    EXPECT_EQ(GetPublicPath("../etc", "x", out, 0), -1);
    EXPECT_GT(GetPublicPath(nullptr, "a/..b/c", out, 0), 0) << "only whole \"..\" components are refused";
}

TEST_F(RootTest, DownloadStore) {
    std::string store = root.path("store");
    twtest::MakeDirs(store);
    struct Case {
        const char *name;
        const char *dir;
    } cases[] = {{"report.pdf", "/3D/08"}, {"abc_123", "/09/21"}, {"abc", "/09/21"}, {"_anything", "/00/00"}};
    for (const Case &c : cases) {
        std::string got = filename2path_2level_64_64(c.name, store.c_str());
        EXPECT_EQ(got, store + c.dir) << c.name;
        EXPECT_EQ(Mode(got), 0700) << c.name;
    }
    twtest::MakeDirs(root.path("httpd/data/filedownload"));
    EXPECT_EQ(std::string(filename2path_2level_64_64("report.pdf", nullptr)), root.path("httpd/data/filedownload/3D/08"));
    EXPECT_TRUE(Exists(root.path("httpd/data/filedownload/3D/08")));
}

TEST(Registers, ProgramTypeAndInstallationShape) {
    EXPECT_EQ(ProgTypeGet(), 0);
    ProgTypeSet(0x5A973D1);
    EXPECT_EQ(ProgTypeGet(), 94991313);
    EXPECT_EQ(isMultiDomain(), 1);
    EXPECT_EQ(isMultiServer(), 0);
    EXPECT_STREQ(GetUserHomeSrv(), "");
    EXPECT_EQ(prog_name_set("x"), 0);
    EXPECT_EQ(prog_name_reset(), 0);
}

}  // namespace
