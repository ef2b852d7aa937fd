// IPv4 address rules: every token form, list handling and strict parsing.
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

}  // namespace
