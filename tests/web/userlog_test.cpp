// Login history: entry layout and rotation, the previous-login and
// last-attempt readers, and the lock-out decision over tables of failure
// histories, all keyed by the one client address.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <vector>

#include "foundation/host/clock.h"
#include "web/user_session_internal.h"
#include "web_fixture.h"

namespace {

using twtest::ReadFile;

constexpr const char *kUser = "alice@example.test";
// Passed to StartRequest as the request time. Every Ev age, and every expected time, counts from
// it.
constexpr int64_t kNow = 1900000000;

// One entry for WriteHistory. The highest slot of each list (99 for successes, 199 for failures)
// holds its newest entry.
struct Ev {
    int index;  // 0-99 successes, 100-199 failures
    int code;
    int64_t age;  // seconds before now
    const char *addr;
};

// Reads four bytes at off as a little-endian number, so 01 00 00 00 gives 1.
uint32_t Le32(const std::string &bytes, size_t off) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[off + i]);
    return v;
}

class UserlogTest : public webtest::WebTest {
protected:
    void SetUp() override {
        WebTest::SetUp();
        StartRequest(kUser, kNow);
    }
    std::string File() const { return HomeOf(kUser) + "/userlogin.log"; }
    // Builds the 3200-byte file as 200 slots of 16 bytes, all zero except the given events. Byte 0
    // holds the code, bytes 4 to 7 the time (little-endian), bytes 8 to 11 the address in network
    // order, and bytes 12 to 15 a zero relay.
    void WriteHistory(const std::vector<Ev> &events) const {
        std::string f(3200, '\0');
        for (const Ev &e : events) {
            size_t o = static_cast<size_t>(e.index) * 16;
            f[o] = static_cast<char>(e.code);
            uint32_t t = static_cast<uint32_t>(kNow - e.age);
            for (int i = 0; i < 4; ++i) f[o + 4 + i] = static_cast<char>(t >> (8 * i));
            uint32_t a = inet_addr(e.addr);
            memcpy(&f[o + 8], &a, 4);
        }
        twtest::WriteFile(File(), f, 0600);
    }
};

TEST_F(UserlogTest, EntriesRotateInTheirOwnList) {
    twtest::WriteFile(root.path("etc/roduva.conf"), "TRUSTED_PROXY=10.0.0.1\n");
    ASSERT_EQ(userlog_login(kUser, 1, nullptr), 0);
    std::string f = ReadFile(File());
    ASSERT_EQ(f.size(), 3200u);
    // The success lands in slot 99 with the request time and the peer's address. Its relay is 0
    // because no proxy is in the path.
    EXPECT_EQ(f[99 * 16], 1);
    EXPECT_EQ(Le32(f, 99 * 16 + 4), static_cast<uint32_t>(kNow));
    EXPECT_EQ(f.substr(99 * 16 + 8, 4), std::string("\xC0\x00\x02\x07", 4));
    EXPECT_EQ(Le32(f, 99 * 16 + 12), 0u);
    struct stat st;
    ASSERT_EQ(stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Behind the trusted proxy: the client address, the proxy as relay.
    setenv("REMOTE_ADDR", "10.0.0.1", 1);
    setenv("HTTP_X_FORWARDED_FOR", "203.0.113.5", 1);
    // Writes 101 failures into a list of 100 slots. The first is pushed out, so slot 100 holds the
    // second failure at kNow + 2 and slot 199 the last at kNow + 101.
    for (int i = 0; i < 101; ++i) {
        tw::PinNowForTest(kNow + 1 + i);
        ASSERT_EQ(userlog_login(kUser, 64, nullptr), 0);
    }
    f = ReadFile(File());
    EXPECT_EQ(Le32(f, 100 * 16 + 4), static_cast<uint32_t>(kNow + 2));  // the first failure went
    EXPECT_EQ(Le32(f, 199 * 16 + 4), static_cast<uint32_t>(kNow + 101));
    EXPECT_EQ(Le32(f, 199 * 16 + 8), inet_addr("203.0.113.5"));
    EXPECT_EQ(Le32(f, 199 * 16 + 12), inet_addr("10.0.0.1"));
    EXPECT_EQ(f[99 * 16], 1);  // successes untouched
    EXPECT_EQ(f[98 * 16], 0);

    // Code 0, a null user and a user containing a path are refused. With no REMOTE_ADDR and no
    // given peer there is nothing to file, while a given host:port is filed as its host.
    EXPECT_EQ(userlog_login(kUser, 0, nullptr), -1);
    EXPECT_EQ(userlog_login(nullptr, 1, nullptr), -1);
    EXPECT_EQ(userlog_login("../x@example.test", 1, nullptr), -1);
    unsetenv("REMOTE_ADDR");
    EXPECT_EQ(userlog_login(kUser, 1, nullptr), -1);  // no address at all
    EXPECT_EQ(userlog_login(kUser, 2, "198.51.100.4:1234"), 0);
    EXPECT_EQ(Le32(ReadFile(File()), 99 * 16 + 8), inet_addr("198.51.100.4"));
}

TEST_F(UserlogTest, PreviousLoginAndLastAttempts) {
    EXPECT_EQ(getlast_login(kUser), 0);
    WriteHistory({{97, 1, 500, "192.0.2.7"}, {98, 2, 300, "192.0.2.7"}, {99, 1, 0, "192.0.2.7"},
                  {199, 64, 100, "192.0.2.8"}});
    EXPECT_EQ(getlast_login(kUser), kNow - 500);  // the current login and code 2 are skipped
    time_t ok = 1, bad = 1;
    // getlast_try returns the newer of the two times. It writes the newest success to ok and the
    // newest failure to bad.
    EXPECT_EQ(getlast_try(kUser, &ok, &bad), kNow);
    EXPECT_EQ(ok, kNow);
    EXPECT_EQ(bad, kNow - 100);
    // A one-byte file reads as no history: both readers return 0, and ok keeps its value.
    twtest::WriteFile(File(), "x", 0600);
    ok = bad = 7;
    EXPECT_EQ(getlast_try(kUser, &ok, &bad), 0);
    EXPECT_EQ(ok, 7);
    EXPECT_EQ(getlast_login(kUser), 0);
}

// Arguments are the lock time, the window and the count. Three failures from this address within
// 300 seconds give 1, and four give 2 (code 65 counts too). Once the newest failure is more than
// 600 seconds old the lock has run out, which gives 3.
TEST_F(UserlogTest, LockoutOverFailureHistories) {
    const char *me = "192.0.2.7", *other = "198.51.100.1";
    struct Case {
        const char *name;
        std::vector<Ev> events;
        int want;
    } cases[] = {
        {"three in the window", {{197, 64, 30, me}, {198, 64, 20, me}, {199, 64, 10, me}}, 1},
        {"four in the window", {{196, 64, 40, me}, {197, 64, 30, me}, {198, 65, 20, me}, {199, 64, 10, me}}, 2},
        {"lock ran out", {{197, 64, 620, me}, {198, 64, 610, me}, {199, 64, 601, me}}, 3},
        {"lock just holds", {{197, 64, 620, me}, {198, 64, 610, me}, {199, 64, 600, me}}, 1},
        {"two only", {{198, 64, 20, me}, {199, 64, 10, me}}, 0},
        {"other address", {{197, 64, 30, other}, {198, 64, 20, other}, {199, 64, 10, other}}, 0},
        {"mixed addresses", {{196, 64, 40, me}, {197, 64, 30, other}, {198, 64, 20, me}, {199, 64, 10, other}}, 0},
        {"success in between", {{99, 1, 15, me}, {197, 64, 30, me}, {198, 64, 20, me}, {199, 64, 10, me}}, 0},
        {"code 4 ends the count", {{99, 4, 15, other}, {197, 64, 30, me}, {198, 64, 20, me}, {199, 64, 10, me}}, 0},
        {"success from elsewhere", {{99, 1, 5, other}, {197, 64, 30, me}, {198, 64, 20, me}, {199, 64, 10, me}}, 1},
        {"outside the window", {{197, 64, 500, me}, {198, 64, 400, me}, {199, 64, 10, me}}, 0},
        {"window edge counts", {{197, 64, 310, me}, {198, 64, 20, me}, {199, 64, 10, me}}, 1},
        {"success at the failure's second", {{99, 1, 30, me}, {197, 64, 30, me}, {198, 64, 20, me}, {199, 64, 10, me}}, 1},
        {"no history", {}, 0},
    };
    // Failures 310 and 10 seconds old span exactly 300 seconds and still count. A later success
    // from this address, or code 4 from any address, ends the count; a success from elsewhere, or
    // one at the oldest failure's own second, does not.
    for (const Case &c : cases) {
        WriteHistory(c.events);
        EXPECT_EQ(check_attack(kUser, 600, 300, 3), c.want) << c.name;
    }
    WriteHistory(cases[0].events);
    // A zero lock time, window or count turns the check off, and so does an unreadable file, even
    // with a count of 1.
    EXPECT_EQ(check_attack(kUser, 0, 300, 3), 0);
    EXPECT_EQ(check_attack(kUser, 600, 0, 3), 0);
    EXPECT_EQ(check_attack(kUser, 600, 300, 0), 0);
    twtest::WriteFile(File(), "x", 0600);
    EXPECT_EQ(check_attack(kUser, 600, 300, 1), 0);
}

// Every failure is filed under the peer whatever the header says, so a new header does not free
// it; only another peer is free.
TEST_F(UserlogTest, ForgedForwardingDoesNotEscapeTheLockout) {
    // No trusted proxy: every failure is filed, and looked up, under the peer.
    setenv("REMOTE_ADDR", "198.51.100.9", 1);
    const char *forged[] = {"1.1.1.1", "2.2.2.2", "3.3.3.3, 4.4.4.4"};
    for (const char *f : forged) {
        setenv("HTTP_X_FORWARDED_FOR", f, 1);
        ASSERT_EQ(userlog_login(kUser, 64, nullptr), 0);
    }
    setenv("HTTP_X_FORWARDED_FOR", "5.5.5.5", 1);
    EXPECT_EQ(check_attack(kUser, 600, 300, 3), 1);
    setenv("REMOTE_ADDR", "198.51.100.10", 1);
    EXPECT_EQ(check_attack(kUser, 600, 300, 3), 0);
}

TEST_F(UserlogTest, PeerGivenByTheCallerIsFiledUnderTheClientBehindAProxy) {
    // The access check passes the peer it also put in REMOTE_ADDR; behind a
    // trusted proxy the entry and the lock-out both use the forwarded client.
    twtest::WriteFile(root.path("etc/roduva.conf"), "TRUSTED_PROXY=10.0.0.1\n");
    setenv("REMOTE_ADDR", "10.0.0.1", 1);
    setenv("HTTP_X_FORWARDED_FOR", "203.0.113.5", 1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(userlog_login(kUser, 64, "10.0.0.1"), 0);
    std::string f = ReadFile(File());
    // Here the caller's peer equals REMOTE_ADDR and is the trusted proxy. The entry takes the
    // forwarded client, with the proxy as relay, and the lock follows that client, so changing the
    // header frees it.
    EXPECT_EQ(f.substr(199 * 16 + 8, 4), std::string("\xCB\x00\x71\x05", 4));   // client
    EXPECT_EQ(f.substr(199 * 16 + 12, 4), std::string("\x0A\x00\x00\x01", 4));  // relay: the proxy
    EXPECT_EQ(check_attack(kUser, 600, 300, 3), 1);
    setenv("HTTP_X_FORWARDED_FOR", "203.0.113.6", 1);
    EXPECT_EQ(check_attack(kUser, 600, 300, 3), 0);
    // An address other than the peer is filed as given.
    ASSERT_EQ(userlog_login(kUser, 64, "198.51.100.20"), 0);
    // Bytes 8 to 15 of slot 199: the given address, then a zero relay.
    EXPECT_EQ(ReadFile(File()).substr(199 * 16 + 8, 8), std::string("\xC6\x33\x64\x14\0\0\0\0", 8));
}

TEST_F(UserlogTest, Ipv6ClientsAreLockedOutByTheirPrefix) {
    // Failures from one IPv6 /64 are filed under its key and lock that /64
    // out; another /64, and IPv4 clients, stay free.
    setenv("REMOTE_ADDR", "2001:db8:1:2::7", 1);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(userlog_login(kUser, 64, nullptr), 0);
    ASSERT_EQ(userlog_login(kUser, 64, "[2001:db8:1:2::9]:443"), 0);  // as the caller may give it
    // The key for the IPv6 client, with its top four bits all ones in host order. The bracketed
    // host:port form above maps to the same key.
    uint32_t key = TW_ClientAddr(nullptr);
    ASSERT_EQ(ntohl(key) >> 28, 0xFu);
    std::string f = ReadFile(File());
    for (int i = 197; i < 200; ++i) EXPECT_EQ(Le32(f, i * 16 + 8), key) << i;
    struct {
        const char *remote;
        int want;
    } cases[] = {{"2001:db8:1:2::7", 1}, {"2001:db8:1:2:ffff::1", 1}, {"2001:db8:1:3::7", 0}, {"192.0.2.7", 0}};
    for (const auto &c : cases) {
        setenv("REMOTE_ADDR", c.remote, 1);
        EXPECT_EQ(check_attack(kUser, 600, 300, 3), c.want) << c.remote;
    }
    // A success from the locked /64 ends its count, as for IPv4.
    setenv("REMOTE_ADDR", "2001:db8:1:2::7", 1);
    // Set one second past the failures, since a success at a failure's own second does not end the
    // count.
    tw::PinNowForTest(kNow + 1);
    ASSERT_EQ(userlog_login(kUser, 1, nullptr), 0);
    EXPECT_EQ(check_attack(kUser, 600, 300, 3), 0);
}

}  // namespace
