// The session file: its bytes after creation, invalidation of older
// sessions, expiry, the version mark, the search by the whole key, purging, the
// load/update/clear/get operations and the address binding.
#include <algorithm>
#include <arpa/inet.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/host/clock.h"
#include "foundation/storage_layout.h"
#include "web/user_session_internal.h"
#include "web_fixture.h"

namespace {

using twtest::ReadFile;
using twtest::WriteFile;

constexpr const char *kUser = "alice@example.test";

uint32_t Le32(const std::string &bytes, size_t off) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[off + i]);
    return v;
}

class SessionTest : public webtest::WebTest {
protected:
    void SetUp() override {
        WebTest::SetUp();
        StartRequest(kUser);
    }
    std::string File() const { return HomeOf(kUser) + "/.sessions"; }
    std::string Create(int multi = 0) {
        const char *k = MUSER_SessCreate(kUser, multi);
        return k ? k : "";
    }
    // The key with one character of its head replaced.
    static std::string Twiddle(std::string key, size_t at) {
        key[at] = key[at] == '0' ? '1' : '0';
        return key;
    }
};

TEST_F(SessionTest, FirstSessionFileBytes) {
    int64_t before = time(nullptr);
    std::string key = Create();
    ASSERT_FALSE(key.empty());
    EXPECT_TRUE(std::regex_match(key, std::regex(R"(\$[0-9A-F]{8}\.alice@example\.test:mail\.example\.test:en)"))) << key;
    std::string f = ReadFile(File());
    ASSERT_EQ(f.size(), 350u);
    EXPECT_EQ(f.substr(0, 2), "V2");
    EXPECT_EQ(f.substr(2, 10), key.substr(0, 10));
    const size_t r = 2;
    EXPECT_EQ(Le32(f, r + 268), 3u);    // level
    EXPECT_EQ(Le32(f, r + 272), 500u);  // extra quota
    EXPECT_EQ(f.substr(r + 276, 14), std::string(".example.test\0", 14));
    EXPECT_NE(Le32(f, r + 332), 0u);  // crumb
    EXPECT_EQ(static_cast<int32_t>(Le32(f, r + 332)), session.crumb);
    EXPECT_EQ(Le32(f, r + 336), 0u);  // state
    EXPECT_GE(static_cast<int64_t>(Le32(f, r + 340)), before);
    EXPECT_EQ(f.substr(r + 344, 4), std::string("\xC0\x00\x02\x07", 4));  // 192.0.2.7, network order
    EXPECT_EQ(f[r + 266], '\0');
    EXPECT_EQ(session.ulevel, 3);
    EXPECT_EQ(session.level_extra, 500);
    struct stat st;
    ASSERT_EQ(stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    WebSessionRecord rec;
    ASSERT_EQ(MUSER_SessGet(kUser, key.c_str(), &rec), MUSER_SESS_OK);
    uint8_t bytes[348];
    tw::web::EncodeRecord(rec, bytes);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), 348), f.substr(2));
    EXPECT_EQ(MUSER_SessCheck(kUser, key.c_str(), 0), MUSER_SESS_OK);
}

TEST_F(SessionTest, SecondLoginInvalidatesUnlessMulti) {
    std::string first = Create();
    std::string second = Create();
    EXPECT_EQ(ReadFile(File()).size(), 2u + 2 * 348);
    EXPECT_EQ(ReadFile(File()).substr(2, 10), second.substr(0, 10));  // newest first
    EXPECT_EQ(MUSER_SessCheck(kUser, first.c_str(), 0), MUSER_SESS_INVALID);
    EXPECT_EQ(MUSER_SessCheck(kUser, second.c_str(), 0), MUSER_SESS_OK);

    std::string third = Create(MUSER_SESS_MULTI);
    EXPECT_EQ(MUSER_SessCheck(kUser, second.c_str(), 0), MUSER_SESS_OK);
    EXPECT_EQ(MUSER_SessCheck(kUser, third.c_str(), 0), MUSER_SESS_OK);
    EXPECT_NE(second.substr(0, 10), third.substr(0, 10));
}

TEST_F(SessionTest, ExpiresOneSecondAfterItsTimeout) {
    const int64_t t0 = 1900000000;
    tw::PinNowForTest(t0);
    std::string key = Create();
    struct Case {
        int64_t at;
        int flags;
        int want;
    } cases[] = {{t0 + 3600, 0, MUSER_SESS_OK},
                 {t0 + 3601, 0, MUSER_SESS_EXPIRED},
                 {t0 + 3600, MUSER_SESS_TOUCH, MUSER_SESS_OK},
                 {t0 + 7200, 0, MUSER_SESS_OK},  // refreshed at t0 + 3600
                 {t0 + 7201, MUSER_SESS_TOUCH, MUSER_SESS_EXPIRED},
                 {t0 + 7201, 0, MUSER_SESS_EXPIRED}};
    for (const Case &c : cases) {
        tw::PinNowForTest(c.at);
        EXPECT_EQ(MUSER_SessCheck(kUser, key.c_str(), c.flags), c.want) << c.at - t0;
    }
}

TEST_F(SessionTest, WrongMarkIsRemoved) {
    std::string key = Create();
    std::string f = ReadFile(File());
    f[1] = '1';
    WriteFile(File(), f, 0600);
    EXPECT_EQ(MUSER_SessCheck(kUser, key.c_str(), 0), MUSER_SESS_BADVERSION);
    EXPECT_FALSE(twtest::Exists(File()));
    EXPECT_NE(ErrorLog().find("MUSER_SessCheck--Incorrect session file version("), std::string::npos);
    EXPECT_EQ(MUSER_SessCheck(kUser, key.c_str(), 0), MUSER_SESS_NOTFOUND);
}

// The file is held whole in memory, so it is read only up to its cap: a
// larger one is refused as an I/O error with one line in the error log, by
// the check and by the operations that rewrite it, and nothing is written.
TEST_F(SessionTest, SessionFileOverItsCapIsRefused) {
    std::string key = Create();
    const off_t cap = static_cast<off_t>(tw::layout::kSessionsCap);
    ASSERT_EQ(truncate(File().c_str(), cap), 0);
    EXPECT_EQ(MUSER_SessCheck(kUser, key.c_str(), 0), MUSER_SESS_OK) << "a file of exactly the cap is read";

    ASSERT_EQ(truncate(File().c_str(), cap + 1), 0);
    size_t before = ErrorLog().size();
    EXPECT_EQ(MUSER_SessCheck(kUser, key.c_str(), MUSER_SESS_TOUCH), MUSER_SESS_IOERR);
    std::string added = ErrorLog().substr(before);
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
    EXPECT_NE(added.find("MUSER_SessCheck--Session file (" + File() + ") over 1048576 bytes: refused"),
              std::string::npos)
        << added;

    before = ErrorLog().size();
    EXPECT_EQ(MUSER_SessLoad(kUser, key.c_str(), MUSER_SESS_TOUCH), MUSER_SESS_IOERR);
    EXPECT_EQ(MUSER_SessCreate(kUser, 0), nullptr);
    added = ErrorLog().substr(before);
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 2) << "one line each: " << added;
    struct stat st;
    ASSERT_EQ(stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, cap + 1) << "the refused file is left as it was";
}

// The check reads a long file a block of records at a time: a key is
// found, and its refresh written into its own record, wherever that record
// lies (first, either side of a block's end, last), also when the file
// ends in a partial record; a key of no record is still not found.
TEST_F(SessionTest, CheckFindsRecordsAnywhereInALongFile) {
    const int64_t t0 = 1900000000;
    tw::PinNowForTest(t0);
    constexpr size_t kCount = 131;  // more than two blocks of 64 records
    std::vector<std::string> keys;  // keys[i] is the record at index i (newest first)
    for (size_t i = 0; i < kCount; ++i) keys.insert(keys.begin(), Create(MUSER_SESS_MULTI));
    ASSERT_EQ(ReadFile(File()).size(), 2 + kCount * 348);
    WriteFile(File(), ReadFile(File()) + std::string(100, 'x'), 0600);

    int64_t at = t0;
    for (size_t index : {size_t{0}, size_t{63}, size_t{64}, size_t{127}, size_t{128}, kCount - 1}) {
        tw::PinNowForTest(++at);
        ASSERT_EQ(MUSER_SessCheck(kUser, keys[index].c_str(), MUSER_SESS_TOUCH), MUSER_SESS_OK) << index;
        std::string f = ReadFile(File());
        EXPECT_EQ(Le32(f, 2 + index * 348 + 340), static_cast<uint32_t>(at)) << index;
        EXPECT_EQ(f.substr(2 + index * 348, 10), keys[index].substr(0, 10)) << index;
    }
    std::string f = ReadFile(File());
    EXPECT_EQ(f.size(), 2 + kCount * 348 + 100);
    size_t refreshed = 0;
    for (size_t i = 0; i < kCount; ++i) refreshed += Le32(f, 2 + i * 348 + 340) > static_cast<uint32_t>(t0);
    EXPECT_EQ(refreshed, 6u) << "a refresh landed in another record";
    EXPECT_EQ(MUSER_SessCheck(kUser, "$00000000.alice@example.test:mail.example.test:en", 0), MUSER_SESS_NOTFOUND);
}

TEST_F(SessionTest, CreationStartsAFileWithoutTheMarkAfresh) {
    WriteFile(File(), "V1" + std::string(348 * 2 + 5, 'x'), 0600);
    std::string key = Create(MUSER_SESS_MULTI);
    EXPECT_EQ(ReadFile(File()).size(), 350u);
    EXPECT_EQ(MUSER_SessCheck(kUser, key.c_str(), 0), MUSER_SESS_OK);
}

TEST_F(SessionTest, FilesWithoutARecordHoldNoSession) {
    const std::string key = "$0123ABCD.alice@example.test:mail.example.test:en";
    struct Case {
        const char *name;
        bool exists;
        std::string content;
    } cases[] = {{"absent", false, ""},
                 {"empty", true, ""},
                 {"mark only", true, "V2"},
                 {"partial record", true, "V2" + key.substr(0, 10) + std::string(300, '\0')}};
    for (const Case &c : cases) {
        unlink(File().c_str());
        if (c.exists) WriteFile(File(), c.content, 0600);
        EXPECT_EQ(MUSER_SessCheck(kUser, key.c_str(), 0), MUSER_SESS_NOTFOUND) << c.name;
        EXPECT_EQ(MUSER_SessCheck(kUser, key.c_str(), MUSER_SESS_TOUCH), MUSER_SESS_NOTFOUND) << c.name;
        EXPECT_EQ(MUSER_SessLoad(kUser, key.c_str(), MUSER_SESS_TOUCH), MUSER_SESS_NOTFOUND) << c.name;
        EXPECT_EQ(MUSER_SessUpdate(kUser, key.c_str()), MUSER_SESS_NOTFOUND) << c.name;
        EXPECT_EQ(MUSER_SessClear(kUser, key.c_str()), MUSER_SESS_NOTFOUND) << c.name;
        WebSessionRecord rec;
        EXPECT_EQ(MUSER_SessGet(kUser, key.c_str(), &rec), MUSER_SESS_NOTFOUND) << c.name;
        EXPECT_EQ(twtest::Exists(File()), c.exists) << c.name;
        if (c.exists) {
            EXPECT_EQ(ReadFile(File()), c.content) << c.name;
        }
    }
}

TEST_F(SessionTest, EveryOperationMatchesTheWholeHead) {
    // A key that differs only in its last hex digit (or any other) names
    // no session, whatever the operation: none may read, refresh or clear
    // the owner's session with it.
    std::string key = Create();
    for (size_t at : {1u, 7u, 8u}) {
        std::string near = Twiddle(key, at);
        WebSessionRecord rec;
        EXPECT_EQ(MUSER_SessCheck(kUser, near.c_str(), 0), MUSER_SESS_NOTFOUND) << at;
        EXPECT_EQ(MUSER_SessGet(kUser, near.c_str(), &rec), MUSER_SESS_NOTFOUND) << at;
        EXPECT_EQ(MUSER_SessLoad(kUser, near.c_str(), 0), MUSER_SESS_NOTFOUND) << at;
        EXPECT_EQ(MUSER_SessUpdate(kUser, near.c_str()), MUSER_SESS_NOTFOUND) << at;
        EXPECT_EQ(MUSER_SessClear(kUser, near.c_str()), MUSER_SESS_NOTFOUND) << at;
        EXPECT_EQ(MUSER_SessCheck(kUser, key.c_str(), 0), MUSER_SESS_OK) << at;
    }
    // Re-creation takes the crumb only from the session the old key names.
    int32_t crumb = session.crumb;
    session.crumb = 0;
    ASSERT_NE(MUSER_SessRecreate(kUser, Twiddle(key, 8).c_str(), MUSER_SESS_MULTI), nullptr);
    EXPECT_NE(session.crumb, crumb);
    EXPECT_EQ(MUSER_SessCheck(kUser, "$12", 0), MUSER_SESS_NOTFOUND);
    EXPECT_EQ(MUSER_SessClear(kUser, key.c_str()), MUSER_SESS_OK);
    EXPECT_EQ(MUSER_SessCheck(kUser, key.c_str(), 0), MUSER_SESS_INVALID);
}

TEST_F(SessionTest, DeadRecordsArePurgedADayAfterTheirTimeout) {
    const int64_t t0 = 1900000000;
    tw::PinNowForTest(t0);
    std::string a = Create(MUSER_SESS_MULTI);
    tw::PinNowForTest(t0 + 3600 + 86400);  // not yet due
    Create(MUSER_SESS_MULTI);
    EXPECT_EQ(ReadFile(File()).size(), 2u + 2 * 348);
    tw::PinNowForTest(t0 + 3600 + 86401);  // a is due, the second is not
    std::string c = Create(MUSER_SESS_MULTI);
    EXPECT_EQ(ReadFile(File()).size(), 2u + 2 * 348);
    WebSessionRecord rec;
    EXPECT_EQ(MUSER_SessGet(kUser, a.c_str(), &rec), MUSER_SESS_NOTFOUND);

    // Clearing purges the same way and keeps the cleared record.
    tw::PinNowForTest(t0 + 2 * (3600 + 86400) + 5);
    EXPECT_EQ(MUSER_SessClear(kUser, c.c_str()), MUSER_SESS_OK);
    EXPECT_EQ(ReadFile(File()).size(), 2u + 348);
    ASSERT_EQ(MUSER_SessGet(kUser, c.c_str(), &rec), MUSER_SESS_OK);
    EXPECT_EQ(rec.state & 1, 1);
    EXPECT_EQ(MUSER_SessClear(kUser, "$FFFFFFFF.x:y:z"), MUSER_SESS_NOTFOUND);
}

TEST_F(SessionTest, LoadCopiesWhatItsFlagsAsk) {
    std::string key = Create();
    int32_t crumb = session.crumb;
    struct Case {
        int flags;
        bool level, crumb;
    } cases[] = {{0, false, false}, {MUSER_SESS_LOADLEVEL, true, false}, {MUSER_SESS_LOADCRUMB, false, true},
                 {MUSER_SESS_LOADLEVEL | MUSER_SESS_LOADCRUMB | MUSER_SESS_LOADPREF, true, true}};
    for (const Case &c : cases) {
        session.ulevel = -1;
        session.level_extra = -1;
        session.crumb = -1;
        strcpy(session.cookie_domain, "stale");
        ASSERT_EQ(MUSER_SessLoad(kUser, key.c_str(), c.flags), MUSER_SESS_OK);
        EXPECT_EQ(session.ulevel, c.level ? 3 : -1) << c.flags;
        EXPECT_EQ(session.level_extra, c.level ? 500 : -1) << c.flags;
        EXPECT_EQ(session.crumb, c.crumb ? crumb : -1) << c.flags;
        EXPECT_STREQ(session.cookie_domain, ".example.test");
    }
    Create();  // invalidates key
    EXPECT_EQ(MUSER_SessLoad(kUser, key.c_str(), 0), MUSER_SESS_INVALID);
}

TEST_F(SessionTest, UpdateTakesStoredPreferencesAndContext) {
    std::string key = Create();
    WriteFile(HomeOf(kUser) + "/.preference", "Displen: 33\nCookieTimeout: 60\n");
    strcpy(session.cookie_domain, "new.example.test");
    setenv("REMOTE_ADDR", "198.51.100.1", 1);
    ASSERT_EQ(MUSER_SessUpdate(kUser, key.c_str()), MUSER_SESS_OK);
    WebSessionRecord rec;
    ASSERT_EQ(MUSER_SessGet(kUser, key.c_str(), &rec), MUSER_SESS_OK);
    EXPECT_STREQ(rec.domain, "new.example.test");
    EXPECT_EQ(rec.client_ip, inet_addr("198.51.100.1"));
    PreferenceRecord p{};
    strcpy(p.language, "en");
    MUSER_SessSnapshotDecode(rec.pref_snapshot, sizeof rec.pref_snapshot, &p);
    EXPECT_EQ(p.displen, 33);
    EXPECT_EQ(p.cookie_timeout, 60);
}

TEST_F(SessionTest, RecreationKeepsTheCrumb) {
    std::string old = Create();
    int32_t crumb = session.crumb;
    session.crumb = 99;
    const char *k = MUSER_SessRecreate(kUser, old.c_str(), 0);
    ASSERT_NE(k, nullptr);
    std::string fresh = k;
    EXPECT_EQ(session.crumb, crumb);
    WebSessionRecord rec;
    ASSERT_EQ(MUSER_SessGet(kUser, fresh.c_str(), &rec), MUSER_SESS_OK);
    EXPECT_EQ(rec.crumb, crumb);
    EXPECT_EQ(MUSER_SessCheck(kUser, old.c_str(), 0), MUSER_SESS_INVALID);
}

TEST_F(SessionTest, BadUsersAndArguments) {
    struct Case {
        const char *user;
        const char *key;
        int want;
    } cases[] = {{nullptr, "$1", MUSER_SESS_BADARG},
                 {"", "$1", MUSER_SESS_BADARG},
                 {kUser, "", MUSER_SESS_BADARG},
                 {kUser, nullptr, MUSER_SESS_BADARG},
                 {"nobody@example.test", "$1", MUSER_SESS_NOUSER},
                 {"../x@example.test", "$1", MUSER_SESS_NOUSER},
                 {"@example.test", "$1", MUSER_SESS_NOUSER},
                 {"alice@", "$1", MUSER_SESS_NOUSER},
                 {"alice@../../etc", "$1", MUSER_SESS_NOUSER},
                 {"alice@example.test/../x", "$1", MUSER_SESS_NOUSER}};
    for (const Case &c : cases) {
        EXPECT_EQ(MUSER_SessCheck(c.user, c.key, 0), c.want) << (c.user ? c.user : "null");
        EXPECT_EQ(MUSER_SessLoad(c.user, c.key, 0), c.want) << (c.user ? c.user : "null");
        EXPECT_EQ(MUSER_SessClear(c.user, c.key), c.want) << (c.user ? c.user : "null");
        if (c.want == MUSER_SESS_NOUSER) {
            EXPECT_EQ(MUSER_SessCreate(c.user, 0), nullptr) << c.user;
        }
    }
    EXPECT_NE(ErrorLog().find("MUSER_SessCheck-- user not exist(nobody@example.test)"), std::string::npos);
}

TEST_F(SessionTest, OverlongKeyIsRefusedNotCut) {
    std::string host(240, 'h');
    EXPECT_EQ(MUSER_SessCreateTS(kUser, 0, nullptr, host.c_str(), nullptr), nullptr);
    EXPECT_FALSE(twtest::Exists(File()));
    EXPECT_NE(ErrorLog().find("MUSER_SessCreate-- session key too long(alice@example.test)"), std::string::npos);
    std::string fits(200, 'h');
    const char *k = MUSER_SessCreateTS(kUser, 0, nullptr, fits.c_str(), nullptr);
    ASSERT_NE(k, nullptr);
    EXPECT_LE(strlen(k), 255u);
}

TEST_F(SessionTest, AddressBinding) {
    twtest::WriteFile(root.path("etc/roduva.conf"),
                      "SPS_SESS_TRUSTED_IPSET0=10.0.0.0/8\nSPS_SESS_TRUSTED_IPSET1=172.16.0.0/12, 10.9.9.9\n");
    setenv("REMOTE_ADDR", "10.1.1.1", 1);
    std::string key = Create();
    struct Case {
        const char *remote;
        const char *forwarded;
        int want;
    } cases[] = {
        {"10.1.1.1", nullptr, MUSER_SESS_OK},
        {"10.2.2.2", nullptr, MUSER_SESS_OK},          // both in set 0
        {"172.16.5.5", nullptr, MUSER_SESS_NOTFOUND},        // stored address is not in set 1
        {"198.51.100.9", nullptr, MUSER_SESS_NOTFOUND},      // not trusted at all
        {"198.51.100.9", "0.0.0.0", MUSER_SESS_NOTFOUND},    // a forged header counts for nothing
        {"198.51.100.9", "10.1.1.1", MUSER_SESS_NOTFOUND},   // nor does the victim's address in it
        {"198.51.100.9", "garbage!", MUSER_SESS_NOTFOUND},
        {"10.1.1.1", "198.51.100.9", MUSER_SESS_OK},   // the peer is what is compared
    };
    for (const Case &c : cases) {
        setenv("REMOTE_ADDR", c.remote, 1);
        if (c.forwarded)
            setenv("HTTP_X_FORWARDED_FOR", c.forwarded, 1);
        else
            unsetenv("HTTP_X_FORWARDED_FOR");
        EXPECT_EQ(MUSER_SessCheck(kUser, key.c_str(), MUSER_SESS_CHECKIP), c.want) << c.remote;
        EXPECT_EQ(MUSER_SessCheck(kUser, key.c_str(), 0), MUSER_SESS_OK) << c.remote;
    }
    EXPECT_NE(ErrorLog().find("MUSER_SessCheck--Incorrect session IP(alice@example.test/10.1.1.1:198.51.100.9)"),
              std::string::npos);
}

// A session made without a client address is stored with 0, which the
// trusted sets judge as "0.0.0.0": it moves only to an address that shares
// a set with 0.0.0.0, like any stored address.
TEST_F(SessionTest, SessionStoredWithoutAnAddressMovesThroughATrustedSet) {
    twtest::WriteFile(root.path("etc/roduva.conf"),
                      "SPS_SESS_TRUSTED_IPSET0=10.0.0.0/8\n"
                      "SPS_SESS_TRUSTED_IPSET1=0.0.0.0, 198.51.100.0/24\n");
    unsetenv("REMOTE_ADDR");
    std::string key = Create();
    WebSessionRecord rec;
    ASSERT_EQ(MUSER_SessGet(kUser, key.c_str(), &rec), 0);
    ASSERT_EQ(rec.client_ip, 0u);
    struct Case {
        const char *remote;
        int want;
    } cases[] = {
        {"198.51.100.9", MUSER_SESS_OK},        // shares set 1 with 0.0.0.0
        {"10.1.1.1", MUSER_SESS_NOTFOUND},      // its set does not hold 0.0.0.0
        {"203.0.113.5", MUSER_SESS_NOTFOUND},   // in no set
    };
    for (const Case &c : cases) {
        setenv("REMOTE_ADDR", c.remote, 1);
        EXPECT_EQ(MUSER_SessCheck(kUser, key.c_str(), MUSER_SESS_CHECKIP), c.want) << c.remote;
    }
}

TEST_F(SessionTest, Ipv6SessionsAreBoundToTheirPrefix) {
    // The trusted set covers the IPv4 range of the IPv6 keys, an IPv4 net
    // and an IPv6 net. Rules see real addresses only: a session made over
    // IPv6 (stored as a key) never moves through the set, while one made
    // over IPv4 may move to an IPv6 address the set holds.
    twtest::WriteFile(root.path("etc/roduva.conf"),
                      "SPS_SESS_TRUSTED_IPSET0=240.0.0.0/4, 198.51.100.0/24, 2001:db8::/32\n");
    setenv("REMOTE_ADDR", "2001:db8:1:2::7", 1);
    std::string v6 = Create(MUSER_SESS_MULTI);
    WebSessionRecord rec;
    ASSERT_EQ(MUSER_SessGet(kUser, v6.c_str(), &rec), 0);
    EXPECT_EQ(rec.client_ip, TW_ClientAddr(nullptr));
    EXPECT_EQ(ntohl(rec.client_ip) >> 28, 0xFu);
    setenv("REMOTE_ADDR", "198.51.100.7", 1);
    std::string v4 = Create(MUSER_SESS_MULTI);
    struct Case {
        const std::string &key;
        const char *remote;
        int want;
    } cases[] = {
        {v6, "2001:db8:1:2::7", 0},
        {v6, "2001:db8:1:2:abcd::1", 0},  // same /64
        {v6, "2001:db8:1:3::7", 3},       // another /64, though in the set
        {v6, "198.51.100.9", 3},          // in the set, as is the key's range
        {v6, "::ffff:198.51.100.9", 3},
        {v4, "198.51.100.7", 0},
        {v4, "2001:db8:5::1", 0},  // both real addresses in the set
        {v4, "2001:db9::1", 3},
    };
    for (const Case &c : cases) {
        setenv("REMOTE_ADDR", c.remote, 1);
        EXPECT_EQ(MUSER_SessCheck(kUser, c.key.c_str(), MUSER_SESS_CHECKIP), c.want) << c.remote;
        EXPECT_EQ(MUSER_SessCheck(kUser, c.key.c_str(), 0), 0) << c.remote;
    }
    std::string log = ErrorLog();
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(Incorrect session IP\(alice@example\.test/ipv6-key:[0-9a-f]{7}:2001:db8:1:3::7\))")))
        << log;
}

}  // namespace
