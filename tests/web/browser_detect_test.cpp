// Browser detection: a table of user agents, from the old browsers the
// version bits were made for to the browsers in use today, with the mask
// and version each must give; and the conditions a template receives.
#include <gtest/gtest.h>

#include <cstring>

#include "tarnwick_web.h"
#include "tests/support/cgi_harness.h"
#include "tests/web/web_fixture.h"

namespace {

// One row of the table: the user agent, the full mask it must give and the version it must report.
struct AgentCase {
    const char *agent;
    int mask;
    int major;
    int minor;
};

// Short names for the family bits used to build the expected masks.
constexpr int kFF = MCGI_BWR_FF, kGecko = MCGI_BWR_GECKO, kSafari = MCGI_BWR_SAFARI, kIE = MCGI_BWR_MSIE,
              kNS = MCGI_BWR_NETSCAPE, kOpera = MCGI_BWR_OPERA;

// For WebKit agents the expected version splits the Safari/ build number: 537 gives 5 and 37, 604
// gives 6 and 4. The empty agent expects mask 0 and major -1.
const AgentCase kAgents[] = {
    // Browsers of today.
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
     "Safari/537.36",
     kSafari | kGecko | MCGI_BWR_SAFARI3, 5, 37},
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
     "Safari/537.36 Edg/120.0.2210.91",
     kSafari | kGecko | MCGI_BWR_SAFARI3, 5, 37},
    {"Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0", kFF | kGecko, 121, 0},
    {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 "
     "Safari/605.1.15",
     kSafari | kGecko, 6, 5},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/17.2 Mobile/15E148 Safari/604.1",
     kSafari | kGecko, 6, 4},
    // Internet Explorer 11 no longer says "MSIE": it reads as the Mozilla
    // family with the Gecko mark.
    {"Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko", kNS | kGecko, 5, 0},
    {"curl/8.4.0", MCGI_BWR_OTHER, 8, 4},
    // The browsers the version bits were made for.
    {"Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.9.0.1) Gecko/2008070208 Firefox/3.0.1",
     kFF | kGecko | MCGI_BWR_FF30, 3, 0},
    {"Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.8.1.1) Gecko/20061204 Firefox/2.0.0.1",
     kFF | kGecko | MCGI_BWR_FF20, 2, 0},
    {"Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.8.0.12) Gecko/20070508 Firefox/1.5.0.12",
     kFF | kGecko | MCGI_BWR_FF15, 1, 5},
    {"Mozilla/5.0 (Windows; U; Win98; en-US; rv:1.7.5) Gecko/20041107 Firefox/1.0", kFF | kGecko | MCGI_BWR_FF10, 1,
     0},
    {"Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)", kIE | MCGI_BWR_MSIE55, 5, 5},
    {"Mozilla/4.0 (compatible; MSIE 5.0; Windows 98)", kIE, 5, 0},
    {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)", kIE | MCGI_BWR_MSIE6, 6, 0},
    {"Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0)", kIE | MCGI_BWR_MSIE7, 7, 0},
    {"Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)", kIE | MCGI_BWR_MSIE8, 8, 0},
    {"Mozilla/5.0 (Macintosh; U; Intel Mac OS X 10_5_2; en-us) AppleWebKit/525.13 (KHTML, like Gecko) Version/3.1 "
     "Safari/525.13",
     kSafari | kGecko | MCGI_BWR_SAFARI3, 5, 25},
    {"Mozilla/5.0 (Macintosh; U; PPC Mac OS X; en) AppleWebKit/419 (KHTML, like Gecko) Safari/419.3",
     kSafari | kGecko | MCGI_BWR_SAFARI2, 4, 19},
    {"Opera/9.64 (Windows NT 5.1; U; en) Presto/2.1.1", kOpera | MCGI_BWR_OPERA9, 9, 64},
    {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; en) Opera 8.50", kIE | MCGI_BWR_MSIE6, 6, 0},
    {"Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.0.2) Gecko/20030208 Netscape/7.02", kNS | kGecko, 7, 2},
    {"Mozilla/4.79 [en] (X11; U; Linux 2.4.18 i686)", kNS, 4, 79},
    {"", 0, -1, 0},
};

TEST(BrowserDetect, AgentsOfOldAndCurrentBrowsers) {
    for (const AgentCase &c : kAgents) {
        // Starting at 99 shows that every row, the empty agent included, writes both version
        // outputs.
        int major = 99, minor = 99;
        // With no template handle, only the mask and version are produced.
        EXPECT_EQ(MCGI_GetBrowserTypeDetail(c.agent, nullptr, &major, &minor), c.mask) << c.agent;
        EXPECT_EQ(major, c.major) << c.agent;
        EXPECT_EQ(minor, c.minor) << c.agent;
        // The family alone keeps only the family bits.
        EXPECT_EQ(MCGI_GetBrowserType(c.agent, nullptr),
                  c.mask & (kFF | kSafari | kIE | kNS | kOpera | MCGI_BWR_OTHER))
            << c.agent;
    }
}

// The web fixture supplies the session whose user agent serves as the default.
class BrowserPage : public webtest::WebTest {};

TEST_F(BrowserPage, TemplatesGetConditionPairsAndTheRequestAgentIsTheDefault) {
    // This agent is read because the detail call below passes no agent of its own.
    strcpy(session.user_agent, "Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.9.0.1) Gecko/2008070208 Firefox/3.0.1");
    OML_HANDLE *h = nullptr;
    // Each $IF_BWR_ name is a condition the detection sets in the template; the N_ forms are the
    // negations.
    ASSERT_EQ(OML_Init("$IF_BWR_FF $IF_BWR_N_FF $IF_BWR_30_FF $IF_BWR_N_30_FF $IF_BWR_MSIE $IF_BWR_N_MSIE "
                       "$IF_BWR_GECKO $IF_BWR_6_MSIE",
                       0, &h, nullptr),
                  0);
    EXPECT_EQ(MCGI_GetBrowserTypeDetail(nullptr, h, nullptr, nullptr), kFF | kGecko | MCGI_BWR_FF30);
    // 1 renders a true condition and 2 a false one: Firefox, 3.0 and Gecko are true, so their N_
    // forms are false; MSIE is false, so N_MSIE is true.
    EXPECT_EQ(twtest::Render(h), "1 2 1 2 2 1 1 2");
    OML_Close(h);
    // After the detection, the check is true for the Firefox 3.0 bit and false for a mask of two
    // families this agent lacks.
    EXPECT_TRUE(MCGI_IsBrowserType(MCGI_BWR_FF30));
    EXPECT_FALSE(MCGI_IsBrowserType(MCGI_BWR_MSIE | MCGI_BWR_SAFARI));

    session.user_agent[0] = '\0';
    // An empty session agent detects as nothing and returns 0.
    EXPECT_EQ(MCGI_GetBrowserTypeDetail(nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace
