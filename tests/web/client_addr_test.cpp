// The one client address: a forwarding header counts only behind a trusted
// proxy, and then only its right-most address that is not a proxy itself.
// IPv6 clients are stored under the keyed hash of their /64 prefix, made
// with the installation's secret; rules see their real address.
#include <arpa/inet.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "web_fixture.h"

namespace {

class ClientAddrTest : public webtest::WebTest {};

TEST_F(ClientAddrTest, ForwardedAddressOnlyBehindTrustedProxies) {
    twtest::WriteFile(root.path("etc/roduva.conf"), "TRUSTED_PROXY=10.0.0.1, 10.0.1.0/24\n");
    struct Case {
        const char *remote;
        const char *forwarded;
        const char *want;
        const char *relay;
    } cases[] = {
        {"198.51.100.9", nullptr, "198.51.100.9", nullptr},
        {"198.51.100.9", "203.0.113.5", "198.51.100.9", nullptr},  // untrusted peer: header ignored
        {"10.0.0.1", "203.0.113.5", "203.0.113.5", "10.0.0.1"},
        {"10.0.0.1", "1.2.3.4, 203.0.113.5", "203.0.113.5", "10.0.0.1"},     // right-most counts
        {"10.0.0.1", "1.2.3.4, 203.0.113.5, 10.0.1.7", "203.0.113.5", "10.0.0.1"},  // proxies skipped
        {"10.0.0.1", "0.0.0.0", "10.0.0.1", nullptr},
        {"10.0.0.1", "203.0.113.5:8080", "10.0.0.1", nullptr},
        {"10.0.0.1", "1.2.3", "10.0.0.1", nullptr},
        {"10.0.0.1", "203.0.113.5 x", "10.0.0.1", nullptr},
        {"10.0.0.1", "", "10.0.0.1", nullptr},
        {"garbage", "203.0.113.5", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        setenv("REMOTE_ADDR", c.remote, 1);
        if (c.forwarded)
            setenv("HTTP_X_FORWARDED_FOR", c.forwarded, 1);
        else
            unsetenv("HTTP_X_FORWARDED_FOR");
        uint32_t relay = 123;
        uint32_t got = TW_ClientAddr(&relay);
        EXPECT_EQ(got, c.want ? inet_addr(c.want) : 0u) << c.remote << " / " << (c.forwarded ? c.forwarded : "");
        EXPECT_EQ(relay, c.relay ? inet_addr(c.relay) : 0u) << c.remote << " / " << (c.forwarded ? c.forwarded : "");
    }
}

TEST_F(ClientAddrTest, NoTrustedProxiesByDefault) {
    setenv("REMOTE_ADDR", "10.0.0.1", 1);
    setenv("HTTP_X_FORWARDED_FOR", "203.0.113.5", 1);
    EXPECT_EQ(TW_ClientAddr(nullptr), inet_addr("10.0.0.1"));
    unsetenv("REMOTE_ADDR");
    EXPECT_EQ(TW_ClientAddr(nullptr), 0u);
}

uint32_t AddrOf(const char *remote, const char *forwarded = nullptr, uint32_t *relay = nullptr) {
    setenv("REMOTE_ADDR", remote, 1);
    if (forwarded)
        setenv("HTTP_X_FORWARDED_FOR", forwarded, 1);
    else
        unsetenv("HTTP_X_FORWARDED_FOR");
    return TW_ClientAddr(relay);
}

bool IsKey(uint32_t stored) { return ntohl(stored) >> 28 == 0xF; }

TEST_F(ClientAddrTest, Ipv6ClientsAreKeyedByTheirPrefix) {
    // A known secret gives the documented key: 240.0.0.0/4 plus 28 bits of
    // HMAC-SHA-256("ipv6/64" + the 8 prefix bytes).
    std::string secret;
    for (int i = 0; i < 32; ++i) secret.push_back(static_cast<char>(i));
    twtest::WriteFile(root.path("etc/client_key"), secret, 0600);
    uint32_t key = AddrOf("2001:db8:1:2::5");
    EXPECT_EQ(key, inet_addr("252.35.142.189"));
    EXPECT_EQ(AddrOf("2001:db8:1:2:ffff:ffff:ffff:ffff"), key);  // same /64
    EXPECT_EQ(AddrOf("2001:0db8:0001:0002::5"), key);            // other spelling
    uint32_t next = AddrOf("2001:db8:1:3::5");
    EXPECT_TRUE(IsKey(next));
    EXPECT_NE(next, key);
    EXPECT_EQ(AddrOf("::ffff:192.0.2.7"), inet_addr("192.0.2.7"));  // an IPv4 peer on a dual-stack socket

    // Strict: zones, brackets, ports, the unspecified address, and IPv4
    // addresses in the key range name no client.
    for (const char *bad : {"2001:db8::1%eth0", "[2001:db8::1]", "[2001:db8::1]:443", "2001:db8::1:443:1:1:1:1",
                            "::", "2001:db8::g", "240.1.2.3", "255.255.255.255", "::ffff:250.0.0.1"})
        EXPECT_EQ(AddrOf(bad), 0u) << bad;

    // Rules see the real address: the accessor gives it as text.
    char text[TW_CLIENT_ADDR_TEXT_MAX];
    AddrOf("2001:DB8:1:2:0:0:0:5");
    EXPECT_EQ(TW_ClientAddrText(text, sizeof text), 6);
    EXPECT_STREQ(text, "2001:db8:1:2::5");
    AddrOf("192.0.2.7");
    EXPECT_EQ(TW_ClientAddrText(text, sizeof text), 4);
    EXPECT_STREQ(text, "192.0.2.7");
    AddrOf("bad");
    EXPECT_EQ(TW_ClientAddrText(text, sizeof text), 0);
    EXPECT_STREQ(text, "");
}

TEST_F(ClientAddrTest, ForwardedIpv6BehindTrustedProxies) {
    // Proxies are trusted by their real addresses, of either family; an
    // IPv6 key is never a proxy even when a rule covers its IPv4 range.
    twtest::WriteFile(root.path("etc/roduva.conf"), "TRUSTED_PROXY=10.0.0.1, 2001:db8:ffff::/48, 240.0.0.0/4\n");
    uint32_t client = AddrOf("2001:db8:1:2::5");
    ASSERT_TRUE(IsKey(client));
    struct Case {
        const char *remote, *forwarded;
        const char *want;  // an IPv4 address, or an IPv6 one whose key is meant
        const char *relay;
    } cases[] = {
        {"10.0.0.1", "2001:db8:1:2::5", "2001:db8:1:2::5", "10.0.0.1"},
        {"2001:db8:ffff::1", "203.0.113.5", "203.0.113.5", "2001:db8:ffff::1"},
        {"2001:db8:ffff::1", "2001:db8:1:2::5, 2001:db8:ffff::2", "2001:db8:1:2::5", "2001:db8:ffff::1"},
        {"2001:db8:fffe::1", "203.0.113.5", "2001:db8:fffe::1", nullptr},  // not a proxy
        {"10.0.0.1", "[2001:db8:1:2::5]", "10.0.0.1", nullptr},            // unparsable: the peer
    };
    for (const Case &c : cases) {
        uint32_t want = AddrOf(c.want), want_relay = c.relay ? AddrOf(c.relay) : 0;
        uint32_t relay = 123;
        EXPECT_EQ(AddrOf(c.remote, c.forwarded, &relay), want) << c.remote << " / " << c.forwarded;
        EXPECT_EQ(relay, want_relay) << c.remote << " / " << c.forwarded;
    }
    char text[TW_CLIENT_ADDR_TEXT_MAX];
    AddrOf("2001:db8:ffff::1", "2001:db8:1:2::5");
    EXPECT_EQ(TW_ClientAddrText(text, sizeof text), 6);
    EXPECT_STREQ(text, "2001:db8:1:2::5");
}

TEST_F(ClientAddrTest, SecretIsMadeOnceAndNeverReplaced) {
    std::string path = root.path("etc/client_key");
    ASSERT_FALSE(twtest::Exists(path));
    AddrOf("198.51.100.1");  // IPv4 clients need no secret
    EXPECT_FALSE(twtest::Exists(path));

    // Creators racing for the file: every one ends with the same key, and
    // one 32-byte file of mode 0600 is left, no temporary files.
    twtest::Pipe go;
    int results[2];
    ASSERT_EQ(pipe(results), 0);
    const int kProcs = 6;
    std::vector<twtest::Child> creators;
    for (int i = 0; i < kProcs; ++i) {
        creators.emplace_back([&] {
            if (!go.Receive()) return 2;
            uint32_t a = AddrOf("2001:db8::1");
            return write(results[1], &a, sizeof a) == sizeof a ? 0 : 1;
        });
    }
    go.Release(kProcs);
    close(results[1]);
    for (twtest::Child &creator : creators) EXPECT_EQ(creator.Wait(), 0);
    uint32_t keys[kProcs];
    ASSERT_EQ(read(results[0], keys, sizeof keys), static_cast<ssize_t>(sizeof keys));
    close(results[0]);
    for (uint32_t k : keys) EXPECT_EQ(k, keys[0]);
    EXPECT_TRUE(IsKey(keys[0]));
    EXPECT_EQ(AddrOf("2001:db8::1"), keys[0]);
    std::string secret = twtest::ReadFile(path);
    EXPECT_EQ(secret.size(), 32u);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    if (DIR *d = opendir(root.path("etc").c_str())) {
        while (dirent *e = readdir(d)) EXPECT_EQ(std::string(e->d_name).find("client_key."), std::string::npos) << e->d_name;
        closedir(d);
    }
    // A short (damaged) secret is an error: logged, left as it is, and all
    // IPv6 clients share the key 240.0.0.0 meanwhile (never 0: binding and
    // lock-out stay on).
    twtest::WriteFile(path, secret.substr(0, 31), 0600);
    EXPECT_EQ(AddrOf("2001:db8::1"), inet_addr("240.0.0.0"));
    EXPECT_EQ(twtest::ReadFile(path), secret.substr(0, 31));
    EXPECT_NE(ErrorLog().find("TW_ClientAddr-- damaged " + path + " (size 31)"), std::string::npos) << ErrorLog();
    EXPECT_EQ(ErrorLog().find(secret), std::string::npos);
}

}  // namespace
