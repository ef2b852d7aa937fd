// The per-user cookie file and URL keys: formats, stale results, ids
// checked before they name files, no reuse of another user's URL key,
// failed removals reported, and no secret in the error log.
#include <regex>
#include <set>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "web_fixture.h"

namespace {

using twtest::ReadFile;
using twtest::WriteFile;

constexpr const char *kUser = "alice@example.test";

class CookieTest : public webtest::WebTest {
protected:
    void SetUp() override {
        WebTest::SetUp();
        AddUser(kUser, 4, 12);
    }
    std::string Sessions() const { return root.path("sessions"); }
};

// The result is copied into one before the second call, so the comparison holds even if the
// returned buffer is reused. The two runs of digits or spaces change from call to call, so two
// cookies with the same fields still differ.
TEST_F(CookieTest, GenCookieFormatAndNoStaleText) {
    const char *c = GenCookie(kUser, "first", "second");
    EXPECT_TRUE(std::regex_match(c, std::regex(R"(4\$12\$[ 0-9]{6,}[ 0-9]{6,}\.first:second:alice@example\.test)"))) << c;
    std::string one = c;
    EXPECT_NE(one, GenCookie(kUser, "first", "second"));
    // A user without a readable record gets nothing, not alice's cookie.
    EXPECT_STREQ(GenCookie("nobody@example.test", "a", "b"), "");
    // A null user is refused the same way: an empty string, not a null pointer.
    EXPECT_STREQ(GenCookie(nullptr, "a", "b"), "");
}

// Outputs start as -9 or an empty string, so a case that expects those values proves CookieParse
// left that output untouched. For example, "4$12$1.f:s" fills level 4 and extra 12 but no first,
// second or user, and returns 0. "4$12$1.f:s:" also fills f and s, yet still fails because its
// user is empty.
TEST_F(CookieTest, CookieParse) {
    struct Case {
        const char *cookie;
        int ok, level, extra;
        const char *first, *second, *user;
    } cases[] = {
        {"4$12$123456654321.f:s:alice@example.test", 1, 4, 12, "f", "s", "alice@example.test"},
        {"x.f:s:bob", 1, 1, 0, "f", "s", "bob"},  // numbers missing: level 1
        {"4$12$1.f:s:", 0, 4, 12, "f", "s", ""},
        {"4$12$1.f:s", 0, 4, 12, "", "", ""},
        {"no dot", 0, -9, -9, "", "", ""},
    };
    for (const Case &c : cases) {
        int level = -9, extra = -9;
        char user[512] = "", first[256] = "", second[256] = "";
        EXPECT_EQ(CookieParse(c.cookie, &level, &extra, user, first, second), c.ok) << c.cookie;
        EXPECT_EQ(level, c.level) << c.cookie;
        EXPECT_EQ(extra, c.extra) << c.cookie;
        EXPECT_STREQ(first, c.first) << c.cookie;
        EXPECT_STREQ(second, c.second) << c.cookie;
        EXPECT_STREQ(user, c.user) << c.cookie;
    }
}

// Follows the .key file from absent to removed. Before any write, ReadCookie gives null and
// CheckCookie gives 3. WriteCookie creates the file with mode 0600. CheckCookie then gives 0 for
// the stored text and 1 for other text.
TEST_F(CookieTest, KeyFileLifecycle) {
    std::string file = HomeOf(kUser) + "/.key";
    time_t t = 0;
    EXPECT_EQ(ReadCookie(kUser, &t), nullptr);
    EXPECT_EQ(CheckCookie(kUser, "x", &t), 3);
    ASSERT_EQ(WriteCookie(kUser, "4$12$1.f:s:alice"), 0);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Both file times are set to 1000000000 seconds. ReadCookie then reports exactly that in t, so
    // t is taken from the file's time, and TouchCookie has to move it forward.
    struct timeval past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes(file.c_str(), past), 0);
    EXPECT_STREQ(ReadCookie(kUser, &t), "4$12$1.f:s:alice");
    EXPECT_EQ(t, 1000000000);
    TouchCookie(kUser);
    ReadCookie(kUser, &t);
    EXPECT_GT(t, 1000000000);
    EXPECT_EQ(CheckCookie(kUser, "4$12$1.f:s:alice", &t), 0);
    EXPECT_EQ(CheckCookie(kUser, "4$12$1.f:s:bob", &t), 1);
    // A 300-byte file comes back cut to 256 characters.
    WriteFile(file, std::string(300, 'c'), 0600);
    EXPECT_EQ(strlen(ReadCookie(kUser, &t)), 256u);
    ClearCookie(kUser);
    EXPECT_FALSE(twtest::Exists(file));
    // A user id with path steps gets -1 from WriteCookie.
    EXPECT_EQ(WriteCookie("../../x@example.test", "t"), -1);
}

// Draws 200 ids of 8 characters into 9-byte buffers. All 200 must be distinct and accepted by
// TW_XimkeyValid.
TEST_F(CookieTest, UrlKeyIds) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        char id[9];
        genKeyB64(id, 8);
        ASSERT_EQ(strlen(id), 8u);
        ASSERT_TRUE(TW_XimkeyValid(id)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
    // These are rejected: lengths 0, 3 and 9, null, and 8-character texts holding a slash, a space
    // or a newline.
    const char *bad[] = {"", "abc", "abcdefghi", "../etc/x", "a/bcdefg", "abcd efg", "abcdefg\n", nullptr};
    for (const char *id : bad) EXPECT_EQ(TW_XimkeyValid(id), 0) << (id ? id : "null");
    // Dots and colons alone do not make an id invalid: this 8-character text has no slash, space
    // or newline and passes.
    EXPECT_EQ(TW_XimkeyValid("..:..:.."), 1);
}

// A key file is stored as "key=<key>;zelpref=<pref>", with mode 0600, in a sessions directory with
// mode 0700. An empty id makes SaveXimkey create a new id and write it back into the buffer.
TEST_F(CookieTest, SaveAndGetUrlKeys) {
    const std::string key_a = "$0123ABCD.alice@example.test:mail:en";
    char id[16] = "";
    ASSERT_EQ(SaveXimkey(id, key_a.c_str(), "p1"), 0);
    ASSERT_TRUE(TW_XimkeyValid(id));
    std::string file = Sessions() + "/" + id;
    EXPECT_EQ(ReadFile(file), "key=" + key_a + ";zelpref=p1");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(Sessions().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_STREQ(GetXimkey(id), ("key=" + key_a + ";zelpref=p1").c_str());

    // Same user, new key, null pref: the id stays, the pref is kept.
    std::string saved = id;
    const std::string key_a2 = "$99990000.alice@example.test:mail:de";
    ASSERT_EQ(SaveXimkey(id, key_a2.c_str(), nullptr), 0);
    EXPECT_EQ(std::string(id), saved);
    EXPECT_EQ(ReadFile(file), "key=" + key_a2 + ";zelpref=p1");
    ASSERT_EQ(SaveXimkey(id, nullptr, "p2"), 0);
    EXPECT_EQ(ReadFile(file), "key=" + key_a2 + ";zelpref=p2");

    // Another user's login never takes over a planted or foreign id.
    const std::string key_b = "$11112222.bob@example.test:mail:en";
    // Saving bob's key under alice's id gives a fresh id and leaves alice's file exactly as it
    // was.
    ASSERT_EQ(SaveXimkey(id, key_b.c_str(), "pb"), 0);
    EXPECT_NE(std::string(id), saved);
    EXPECT_EQ(ReadFile(file), "key=" + key_a2 + ";zelpref=p2");
    // Ids that do not exist or are not ids are replaced by new ones.
    for (const char *carried : {"AAAAAAAA", "../etc/x", "zz"}) {
        char again[16];
        strcpy(again, carried);
        ASSERT_EQ(SaveXimkey(again, key_b.c_str(), "p"), 0);
        EXPECT_NE(std::string(again), carried);
        EXPECT_TRUE(TW_XimkeyValid(again));
    }
    // The path-shaped id never became a file name: nothing appears at etc/x under the test root.
    EXPECT_FALSE(twtest::Exists(root.path("etc/x")));

    // GetXimkey refuses a path, and gives null for a well-formed id that has no file.
    EXPECT_EQ(GetXimkey("../etc/tarnwick.conf"), nullptr);
    EXPECT_EQ(GetXimkey("AAAAAAAB"), nullptr);
    // ClearXimkey also accepts the full path of a file inside the sessions directory.
    ClearXimkey(file.c_str());
    EXPECT_FALSE(twtest::Exists(file));
}

TEST_F(CookieTest, MalformedUrlKeyFiles) {
    twtest::MakeDirs(Sessions());
    const std::string key = "$0123ABCD.alice@example.test:mail:en";
    struct Case {
        const char *content;
        bool reused;
    } cases[] = {{"x;zelpref=abc", false}, {";zelpref=", false}, {"key=;zelpref=", false},
                 {"", false}, {"key=$1.alice@example.test:m:l;zelpref=pp", true}};
    for (const Case &c : cases) {
        WriteFile(Sessions() + "/abcdefgh", c.content, 0600);
        char id[16] = "abcdefgh";
        ASSERT_EQ(SaveXimkey(id, key.c_str(), nullptr), 0) << c.content;
        EXPECT_EQ(std::string(id) == "abcdefgh", c.reused) << c.content;
        if (c.reused) {
            EXPECT_EQ(ReadFile(Sessions() + "/abcdefgh"), "key=" + key + ";zelpref=pp");
        }
    }
    // Two texts that name no user do not make a carried id the caller's.
    WriteFile(Sessions() + "/abcdefgh", "key=garbage;zelpref=", 0600);
    char id[16] = "abcdefgh";
    ASSERT_EQ(SaveXimkey(id, "other-garbage", nullptr), 0);
    EXPECT_STRNE(id, "abcdefgh");
}

// Three spellings that reach etc/keep are all refused: absolute, relative with "..", and through
// the sessions directory. Only the bare id removes its file.
TEST_F(CookieTest, ClearTakesOnlyUrlKeyFiles) {
    char id[16] = "";
    ASSERT_EQ(SaveXimkey(id, "$1.alice@example.test:m:l", ""), 0);
    WriteFile(root.path("etc/keep"), "k");
    ClearXimkey(root.path("etc/keep").c_str());
    ClearXimkey("../etc/keep");
    ClearXimkey((Sessions() + "/../etc/keep").c_str());
    EXPECT_TRUE(twtest::Exists(root.path("etc/keep")));
    ClearXimkey(id);
    EXPECT_FALSE(twtest::Exists(Sessions() + "/" + id));
}

TEST_F(CookieTest, UrlKeysStayOutOfTheLog) {
    // "sessions" is a plain file: the URL-key file cannot be created.
    WriteFile(Sessions(), "not a directory");
    char id[16] = "";
    EXPECT_EQ(SaveXimkey(id, "$1.alice@example.test:m:l", ""), -1);
    EXPECT_STREQ(id, "");
    std::string log = ErrorLog();
    // The logged path masks the id: six asterisks replace its first six characters, and only the
    // last two show, followed by the error in parentheses.
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(saveXimkey open file .*/sessions/\*{6}[^*/(]{2}\()"))) << log;
}

TEST_F(CookieTest, FailedRemovalsAreReported) {
    // A directory where the file should be cannot be unlinked (EISDIR),
    // whoever runs the test; a file that is already gone is no failure.
    std::string key_file = HomeOf(kUser) + "/.key";
    twtest::MakeDirs(key_file);
    EXPECT_EQ(ClearCookie(kUser), -1);
    twtest::MakeDirs(Sessions() + "/abcdefgh");
    EXPECT_EQ(ClearXimkey("abcdefgh"), -1);
    std::string log = ErrorLog();
    // The .key path is logged in full. The URL-key path appears only with the id masked as
    // ******gh, and the plain id never appears.
    EXPECT_NE(log.find("clearcookie unlink file " + key_file + "("), std::string::npos) << log;
    EXPECT_NE(log.find("clearXimkey unlink file " + Sessions() + "/******gh("), std::string::npos) << log;
    EXPECT_EQ(log.find("abcdefgh"), std::string::npos) << log;

    // Once the directories are gone the files are absent. Removing an absent file returns 0, for
    // the bare id and the full path alike.
    rmdir(key_file.c_str());
    rmdir((Sessions() + "/abcdefgh").c_str());
    EXPECT_EQ(ClearCookie(kUser), 0);
    EXPECT_EQ(ClearXimkey("abcdefgh"), 0);
    EXPECT_EQ(ClearXimkey((Sessions() + "/abcdefgh").c_str()), 0);
    // "../etc/keep" names no URL key and the path-shaped user id is refused; both return -1.
    EXPECT_EQ(ClearXimkey("../etc/keep"), -1);  // names no URL key
    EXPECT_EQ(ClearCookie("../x@example.test"), -1);
}

}  // namespace
