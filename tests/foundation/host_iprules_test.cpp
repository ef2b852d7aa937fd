// Address rules: every token form of both families, list handling and
// strict parsing.
#include <gtest/gtest.h>

#include "tarnwick_foundation.h"

namespace {

TEST(IpRulesTest, TokenForms) {
    struct {
        const char *address, *rule;
        bool match;
    } cases[] = {
        // single address
        {"10.0.0.1", "10.0.0.1", true},
        {"10.0.0.2", "10.0.0.1", false},
        {"0.0.0.0", "0.0.0.0", true},
        {"255.255.255.255", "255.255.255.255", true},
        // CIDR blocks
        {"10.200.3.4", "10.0.0.0/8", true},
        {"11.0.0.0", "10.0.0.0/8", false},
        {"192.168.1.127", "192.168.1.0/25", true},
        {"192.168.1.128", "192.168.1.0/25", false},
        {"1.2.3.4", "0.0.0.0/0", true},
        {"1.2.3.4", "1.2.3.4/32", true},
        {"1.2.3.5", "1.2.3.4/32", false},
        {"10.9.9.9", "10.1.2.3/8", true},  // host bits in the rule are masked
        // trailing star
        {"192.168.7.9", "192.168.*", true},
        {"192.169.7.9", "192.168.*", false},
        {"192.168.1.200", "192.168.1.*", true},
        {"192.168.2.1", "192.168.1.*", false},
        {"10.1.1.1", "10.*", true},
        {"8.8.8.8", "*", true},
        // ranges, inclusive
        {"10.0.0.1", "10.0.0.1-10.0.0.20", true},
        {"10.0.0.20", "10.0.0.1-10.0.0.20", true},
        {"10.0.0.21", "10.0.0.1-10.0.0.20", false},
        {"10.0.1.5", "10.0.0.250-10.0.2.3", true},
        {"10.0.0.5", "10.0.0.20-10.0.0.1", false},  // reversed range is empty
    };
    for (const auto &c : cases)
        EXPECT_EQ(MNET_IPFRuleMatch(c.address, c.rule) != 0, c.match) << c.address << " ~ " << c.rule;
}

TEST(IpRulesTest, ListsAndBlanks) {
    const char *list = " 10.0.0.0/8 ,\t192.168.1.*,172.16.0.1-172.16.0.9 , 8.8.8.8 ";
    struct {
        const char *address;
        bool match;
    } cases[] = {
        {"10.1.2.3", true}, {"192.168.1.9", true}, {"172.16.0.5", true},
        {"8.8.8.8", true},  {"8.8.4.4", false},    {"172.16.0.10", false},
    };
    for (const auto &c : cases) EXPECT_EQ(MNET_IPFRuleMatch(c.address, list) != 0, c.match) << c.address;
    // Blank-separated sets, as written in the trusted-address settings.
    EXPECT_NE(MNET_IPFRuleMatch("1.1.1.1", "9.9.9.9 1.1.1.1"), 0);
    // A broken token does not spoil the others.
    EXPECT_NE(MNET_IPFRuleMatch("1.1.1.1", "junk,1.1.1.1"), 0);
    EXPECT_EQ(MNET_IPFRuleMatch("1.1.1.1", ""), 0);
    EXPECT_EQ(MNET_IPFRuleMatch("1.1.1.1", " , ,"), 0);
    EXPECT_EQ(MNET_IPFRuleMatch(nullptr, "*"), 0);
    EXPECT_EQ(MNET_IPFRuleMatch("1.1.1.1", nullptr), 0);
}

TEST(IpRulesTest, StrictParsing) {
    // Broken addresses match nothing, not even "*".
    const char *bad_addresses[] = {
        "1.2.3.4x", "300.1.1.1", "1.2.3", "1.2.3.4.5", " 1.2.3.4", "1.2.3.4 ", "+1.2.3.4",
        "01.2.3.4", "1..3.4",    "",      "1.2.3.-4",  "0x1.2.3.4", "1.2.3.1234",
    };
    for (const char *a : bad_addresses) EXPECT_EQ(MNET_IPFRuleMatch(a, "*"), 0) << '"' << a << '"';

    // Broken tokens match nothing, even where a lenient reading would.
    const char *bad_rules[] = {
        "1.2.3.4x",   "300.1.1.1",   "1.2.3.4/33",      "1.2.3.4/",        "1.2.3.4/8x",
        "1.2.*.4",    "1.2*",        "1.2.3.4.*",       "1.2.3.4-",        "-1.2.3.4",
        "1.2.3.4-1.2.3.4x", "1.2.3.4/08", "1.2.3.04",   "1.2.3.4/-1",      "1.2.3.*.*",
    };
    for (const char *r : bad_rules) EXPECT_EQ(MNET_IPFRuleMatch("1.2.3.4", r), 0) << '"' << r << '"';
}

TEST(IpRulesTest, Ipv6TokensAndFamilies) {
    struct {
        const char *address, *rule;
        bool match;
    } cases[] = {
        {"2001:db8::1", "2001:db8::1", true},
        {"2001:db8::1", "2001:0db8:0:0::1", true},  // other spelling, same address
        {"2001:db8::2", "2001:db8::1", false},
        {"2001:db8:ffff::9", "2001:db8::/32", true},
        {"2001:db9::9", "2001:db8::/32", false},
        {"2001:db8:0:1::1", "2001:db8::/64", false},
        {"2001:db8::1", "2001:db8::1/128", true},
        {"2001:db8::1", "::/0", true},
        {"2001:db8::1:0", "2001:db8::ff-2001:db8::1:0", true},
        {"2001:db8::1:1", "2001:db8::ff-2001:db8::1:0", false},
        {"2001:db8::1", "*", true},
        // families never mix: an IPv6 address against IPv4 tokens and back
        {"2001:db8::1", "0.0.0.0/0", false},
        {"2001:db8::1", "1.*", false},
        {"::1.2.3.4", "1.2.3.4", false},  // IPv4-compatible form is IPv6
        {"1.2.3.4", "::/0", false},
        {"1.2.3.4", "::1.2.3.4", false},
        // an IPv4-mapped address is its IPv4 address
        {"::ffff:10.1.2.3", "10.0.0.0/8", true},
        {"::ffff:10.1.2.3", "::/0", false},
        // broken IPv6 tokens
        {"2001:db8::1", "2001:db8::/129", false},
        {"2001:db8::1", "2001:db8::/032", false},
        {"2001:db8::1", "[2001:db8::1]", false},
        {"2001:db8::1", "2001:db8::1%eth0", false},
        {"2001:db8::1", "2001:db8:::1", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MNET_IPFRuleMatch(c.address, c.rule) != 0, c.match) << c.address << " ~ " << c.rule;
    // Broken IPv6 addresses match nothing.
    const char *bad[] = {"2001:db8::g", "[2001:db8::1]", "2001:db8::1%1", "2001:db8::1 ", ":", "1:2:3:4:5:6:7:8:9"};
    for (const char *a : bad) EXPECT_EQ(MNET_IPFRuleMatch(a, "*"), 0) << '"' << a << '"';
    EXPECT_NE(MNET_IPFRuleMatch("2001:db8::5", "10.0.0.0/8, 2001:db8::/48"), 0);
}

}  // namespace
