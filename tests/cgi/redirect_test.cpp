// Redirect targets: the one site check (configured host names and the
// registered host table), return URLs from request data kept on this site,
// and URL-table values that cannot move a redirect to another host.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <strings.h>
#include <vector>

#include "cgi_harness.h"
#include "tw_test.h"

namespace {

// Host table lookup passed to MCGI_SiteHostTableSet. It returns 1 for alias.example.test in any
// letter case and 0 for every other name, so a host accepted only through the table can be told
// apart from the configured ones.
int HostTable(const char *host) { return strcasecmp(host, "alias.example.test") == 0 ? 1 : 0; }

class RedirectTest : public twtest::RootTest {
protected:
    // The configuration is written before session_init and the table is installed after it. Each
    // test then starts with mail.example.test, login.example.test (the LOGINSRV port is not part
    // of the compared name) and the table's alias counted as this site.
    void SetUp() override {
        root.WriteConf("MYHOSTNAME=mail.example.test\nLOGINSRV=login.example.test:8443\nMYDOMAIN=example.test\n");
        session_init();
        MCGI_SiteHostTableSet(HostTable);
    }
    // The lookup is process-wide state, so clearing it keeps the alias from counting as this site
    // in whatever test runs next.
    void TearDown() override { MCGI_SiteHostTableSet(nullptr); }
};

TEST_F(RedirectTest, SiteCheckAcceptsConfiguredHostsAndTheHostTable) {
    const std::pair<const char *, int> cases[] = {
        {"mail.example.test", 1},
        {"MAIL.Example.TEST:443", 1},          // any case, any port
        {"login.example.test", 1},             // LOGINSRV without its port
        {"alias.example.test", 1},             // the host table
        {"evil.example", 0},
        {"mail.example.test.evil.example", 0},
        {"evil.example?mail.example.test", 0},
        {"[::1]", 0},
        {"", 0},
        {nullptr, 0},
    };
    // A null host is labelled "null" because a null char pointer must not be streamed into the
    // failure message.
    for (const auto &[host, expected] : cases) EXPECT_EQ(MCGI_SiteHostCheck(host), expected) << (host ? host : "null");
    // Once the lookup is removed, the alias is refused, so the table is asked on each check and
    // its earlier answers are not kept.
    MCGI_SiteHostTableSet(nullptr);
    EXPECT_EQ(MCGI_SiteHostCheck("alias.example.test"), 0) << "the lookup was removed";
}

TEST_F(RedirectTest, ReturnUrlsFromTheRequestStayOnThisSite) {
    const std::pair<const char *, const char *> cases[] = {
        {"https://mail.example.test/cgi-bin/list?f=1#top", "https://mail.example.test/cgi-bin/list?f=1#top"},
        {"http://ALIAS.example.test:8080/x", "http://ALIAS.example.test:8080/x"},
        {"/cgi-bin/list?f=1", "/cgi-bin/list?f=1"},
        {"list?f=1", "list?f=1"},
        {"https://evil.example/cgi-bin/list?f=1", "/cgi-bin/list?f=1"},
        {"https://evil.example", "/"},
        {"https://evil.example?q", "/?q"},
        {"//evil.example/x", "/x"},
        {"https:///evil.example/x", "/x"},
        {"http:evil.example/x", "/x"},  // a browser reads a host after any scheme
        {"https://mail.example.test@evil.example/p", "/p"},
        {"https://evil.example//other.example/p", "/other.example/p"},
        {"/\\evil.example/p", "/%5Cevil.example/p"},  // "\" is read as "/" by browsers
        {"javascript:alert(1)", "/"},
        {"ftp://mail.example.test/x", "/x"},
        {"/x\r\nSet-Cookie: a=b", "/x%0D%0ASet-Cookie:%20a=b"},
    };
    for (const auto &[url, expected] : cases) {
        // The result is heap memory owned by the caller and released with free below.
        char *target = MCGI_RedirectURL(url);
        ASSERT_NE(target, nullptr);
        EXPECT_STREQ(target, expected) << url;
        free(target);
    }
    // A null URL gives null, not a fallback path.
    EXPECT_EQ(MCGI_RedirectURL(nullptr), nullptr);
}

// One variable to set on a URL handle. The type chooses OML_RawSet, whose text goes in as it
// stands, or OML_StrSet, whose text is encoded where it lands.
struct Value {
    const char *name;
    int type;  // OML_TYPE_TEXT or OML_TYPE_RAW
    const char *text;
};

TEST_F(RedirectTest, UrlTableValuesCannotMoveARedirectOffSite) {
    // Each table line is an entry name followed by its URL template, where $name and ${name:path}
    // are filled from the handle's variables.
    const std::string table = root.path("ZELURL.dat");
    twtest::WriteFile(table,
                      "home  $proto://$homesrv/cgi-bin/start?uid=$uid\n"
                      "back  $back/cgi-bin/start\n"
                      "fold  /cgi-bin/list/${folder:path}?n=$n\n"
                      "lead  ${dest:path}\n"
                      "help  https://help.example.org/?q=$q\n");
    struct Case {
        const char *entry;
        std::vector<Value> values;
        const char *location;
    };
    const int T = OML_TYPE_TEXT, R = OML_TYPE_RAW;
    // Text values are percent-encoded, and when the result would leave the site its scheme and
    // host are dropped: with $homesrv=evil.example the home entry becomes "/cgi-bin/start?uid=". A
    // variable left unset expands to nothing, as in "uid=".
    const Case cases[] = {
        {"home",
         {{"$proto", T, "https"}, {"$homesrv", T, "mail.example.test"}, {"$uid", T, "ann@example.test"}},
         "https://mail.example.test/cgi-bin/start?uid=ann%40example.test"},
        {"home", {{"$proto", T, "https"}, {"$homesrv", T, "alias.example.test"}}, "https://alias.example.test/cgi-bin/start?uid="},
        {"home", {{"$proto", T, "https"}, {"$homesrv", T, "evil.example"}}, "/cgi-bin/start?uid="},
        {"home",
         {{"$proto", T, "https"}, {"$homesrv", T, "mail.example.test@evil.example"}, {"$uid", T, "u"}},
         "/cgi-bin/start?uid=u"},
        {"home", {{"$proto", T, "javascript"}, {"$homesrv", T, "mail.example.test"}}, "/cgi-bin/start?uid="},
        // Raw values are the program's own trusted text.
        {"home", {{"$proto", R, "https"}, {"$homesrv", R, "partner.example:8080"}},
         "https://partner.example:8080/cgi-bin/start?uid="},
        // A value before the path can no longer name a host.
        {"back", {{"$back", T, "//evil.example"}}, "%2F%2Fevil.example/cgi-bin/start"},
        {"back", {{"$back", T, "https://evil.example"}}, "https%3A%2F%2Fevil.example/cgi-bin/start"},
        // Path values keep their "/" but never two in a row.
        {"fold", {{"$folder", T, "Sent Items/2024//a?b#c"}}, "/cgi-bin/list/Sent%20Items/2024/a%3Fb%23c?n="},
        {"fold", {{"$folder", T, "/x"}}, "/cgi-bin/list/x?n="},
        {"lead", {{"$dest", T, "//evil.example/x"}}, "/evil.example/x"},
        {"lead", {{"$dest", T, "https://evil.example/x"}}, "https%3A/evil.example/x"},
        // The table's own host is the site's choice.
        {"help", {{"$q", T, "a b@c"}}, "https://help.example.org/?q=a%20b%40c"},
    };
    for (const Case &c : cases) {
        OML_HANDLE *h = nullptr;
        // OML_URLInit returns 0 on success and hands back a handle for the named entry of the
        // table file.
        ASSERT_EQ(OML_URLInit(table.c_str(), c.entry, 0, &h, 0), 0) << c.entry;
        for (const Value &v : c.values)
            v.type == OML_TYPE_RAW ? OML_RawSet(h, v.name, v.text) : OML_StrSet(h, v.name, v.text);
        // Rendering a URL handle yields a whole Location header line followed by the blank line
        // that ends the header.
        EXPECT_EQ(twtest::Render(h), "Location: " + std::string(c.location) + "\n\n")
            << c.entry << " " << c.values[0].text;
        OML_Close(h);
    }
}

// The same ${f:path} marker also works in HTML templates. There it percent-encodes the value while
// a plain $f is HTML-escaped, so one value gets two spellings in one page.
TEST_F(RedirectTest, PathMarkerEncodesValuesInPageTemplatesToo) {
    OML_HANDLE *h = nullptr;
    ASSERT_EQ(OML_Init("<a href=\"/f/${f:path}\">$f</a>", 0, &h, nullptr), 0);
    OML_StrSet(h, "$f", "a/<b> \"c\"");
    EXPECT_EQ(twtest::Render(h), "<a href=\"/f/a/%3Cb%3E%20%22c%22\">a/&lt;b&gt; &quot;c&quot;</a>");
    OML_Close(h);
    // An unknown marker name makes OML_Init fail instead of leaving the marker as text.
    EXPECT_NE(OML_Init("${f:other}", 0, &h, nullptr), 0) << "only the path marker is known";
}

}  // namespace
