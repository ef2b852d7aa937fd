// The one client address: a forwarding header counts only behind a trusted
// proxy, and then only its right-most address that is not a proxy itself.
#include <arpa/inet.h>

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

}  // namespace
