// The deny-IP check: the system and domain rule lists merged in order, the
// client address it checks (a forwarding header only from a trusted
// proxy), and the refusal page, log line and exit status.
#include <cstdlib>
#include <cstring>
#include <string>

#include "cgi_harness.h"
#include "web_fixture.h"

namespace {

// Rules come from etc/denyip.list and from denyip.list in example.test's domain directory.
// WritePage installs the refusal template, whose $msg takes the matching rule's comment,
// HTML-escaped.
class DenyIpTest : public webtest::WebTest {
protected:
    std::string SystemList() const { return root.path("etc/denyip.list"); }
    std::string DomainList() const {
        char dir[TW_PATH_MAX];
        GetDomainDir("example.test", dir);
        return std::string(dir) + "/denyip.list";
    }
    void WritePage() const {
        twtest::MakeDirs(session.form_dir);
        twtest::WriteFile(std::string(session.form_dir) + "/denyip.dat", "<p>refused: $msg</p>\n");
    }
    // Runs denyip_check in a request child; the child exits 0 when allowed.
    twtest::CgiResponse Request(const std::string &remote, const std::string &forwarded = "",
                                const char *given = nullptr) {
        twtest::CgiRequest req = twtest::CgiRequest::Get("");
        req.env.push_back({"REMOTE_ADDR", remote});
        if (!forwarded.empty()) req.env.push_back({"HTTP_X_FORWARDED_FOR", forwarded});
        // The child returns 0 when denyip_check allows and 50 otherwise. A refused client shows
        // status 9 instead, so denyip_check ends the process itself after sending the page.
        return twtest::RunCgi(req, [given] { return denyip_check(given) == 1 ? 0 : 50; });
    }
};

TEST_F(DenyIpTest, SystemAndDomainListsMergeInOrder) {
    // The system list's last rule gives way to the domain's rules.
    const char *system_rules =
        "AE\t203.0.113.1\tsys0\n"
        "AE\t203.0.113.2\tsys1\n"
        "AD\tall\tsys2\n";
    const char *domain_rules =
        "AD\t203.0.113.3\tdom0\r\n"
        "AE\tall\tdom1\r\n";
    struct Case {
        bool system, domain;
        const char *address;
        int want, index;
        const char *comment;
    } cases[] = {
        {true, true, "203.0.113.1", 1, 0, "sys0"},
        {true, true, "203.0.113.2", 1, 1, "sys1"},
        {true, true, "203.0.113.3", 0, 2, "dom0"},
        {true, true, "203.0.113.9", 1, 3, "dom1"},
        {true, false, "203.0.113.9", 0, 2, "sys2"},
        {false, true, "203.0.113.3", 0, 0, "dom0"},
        {false, false, "203.0.113.3", 1, -1, ""},
    };
    for (const Case &c : cases) {
        // Both lists are removed each round, so a case never sees the previous case's files.
        unlink(SystemList().c_str());
        unlink(DomainList().c_str());
        if (c.system) twtest::WriteFile(SystemList(), system_rules);
        if (c.domain) twtest::WriteFile(DomainList(), domain_rules);
        // These are sentinels. The no-list case shows they are overwritten with "" and -1 even
        // when nothing matches. The comment from the CRLF domain file comes back without its
        // carriage return.
        char comment[MAR_TEXT_SIZE] = "stale";
        int index = 99;
        EXPECT_EQ(MAR_CheckByType(c.address, 0, comment, &index), c.want) << c.address;
        EXPECT_EQ(index, c.index) << c.address << " system " << c.system << " domain " << c.domain;
        EXPECT_STREQ(comment, c.comment) << c.address;
    }
}

TEST_F(DenyIpTest, AddressChecked) {
    twtest::WriteFile(SystemList(), "AE\t127.0.0.1\tlocal\nAD\t192.0.2.0/24\tnet\nAE\tall\tend\n");
    setenv("REMOTE_ADDR", "192.0.2.7", 1);
    setenv("HTTP_X_FORWARDED_FOR", "127.0.0.1", 1);
    int index = 99;
    // From an untrusted peer the header counts for nothing.
    EXPECT_EQ(MAR_CheckByType(nullptr, 0, nullptr, &index), 0);
    EXPECT_EQ(index, 1);
    // A given address is checked when it is address text only.
    EXPECT_EQ(MAR_CheckByType("127.0.0.1", 0, nullptr, &index), 1);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(MAR_CheckByType("127.0.0.1;x", 0, nullptr, &index), 0) << "not address text: the client is checked";
    EXPECT_EQ(index, 1);
    // An empty given address also falls back to the client, which is denied.
    EXPECT_EQ(MAR_CheckByType("", 0, nullptr, &index), 0);
    // Behind a trusted proxy the forwarded client is the one checked.
    twtest::WriteFile(root.path("etc/roduva.conf"), "TRUSTED_PROXY=192.0.2.7\n");
    setenv("HTTP_X_FORWARDED_FOR", "198.51.100.4", 1);
    EXPECT_EQ(MAR_CheckByType(nullptr, 0, nullptr, &index), 1);
    EXPECT_EQ(index, 2);
    // No address at all: allowed, nothing decided.
    unsetenv("REMOTE_ADDR");
    unsetenv("HTTP_X_FORWARDED_FOR");
    EXPECT_EQ(MAR_CheckByType(nullptr, 0, nullptr, &index), 1);
    EXPECT_EQ(index, -1);
}

TEST_F(DenyIpTest, RefusedClientGetsThePageAndTheProcessEnds) {
    WritePage();
    twtest::WriteFile(SystemList(), "AD\t192.0.2.0/24\tcall <us>\nAE\tall\tend\n");
    twtest::CgiResponse res = Request("192.0.2.7");
    EXPECT_EQ(res.status, 9);
    EXPECT_NE(res.body.find("<p>refused: call &lt;us&gt;</p>"), std::string::npos) << res.output;
    EXPECT_NE(res.Header("Content-Type").find("text/html"), std::string::npos) << res.output;
    // The logged rule number is one-based: the AD rule at index 0 appears as (1).
    EXPECT_NE(ErrorLog().find("IP 192.0.2.7 is denied by rule (1)"), std::string::npos) << ErrorLog();

    // An address outside the /24 reaches "AE all", and the child exits 0.
    EXPECT_EQ(Request("198.51.100.1").status, 0);
}

TEST_F(DenyIpTest, ForwardedHeaderPassesOnlyFromATrustedProxy) {
    WritePage();
    twtest::WriteFile(SystemList(), "AE\t127.0.0.1\tlocal\nAD\tall\tgo away\n");
    twtest::CgiResponse res = Request("192.0.2.7", "127.0.0.1");
    EXPECT_EQ(res.status, 9);
    EXPECT_NE(res.body.find("go away"), std::string::npos) << res.output;
    EXPECT_NE(ErrorLog().find("IP 192.0.2.7 is denied by rule (2)"), std::string::npos) << ErrorLog();

    twtest::WriteFile(root.path("etc/roduva.conf"), "TRUSTED_PROXY=192.0.2.7\n");
    EXPECT_EQ(Request("192.0.2.7", "127.0.0.1").status, 0);
}

TEST_F(DenyIpTest, OnDemandRulesRunForTheirProgramType) {
    WritePage();
    // DD applies only under the on-demand program type. In the default type it is skipped, and the
    // comment-less "AE all" allows.
    twtest::WriteFile(SystemList(), "DD\tall\tnot this program\nAE\tall\n");
    EXPECT_EQ(Request("192.0.2.7").status, 0);
    ProgTypeSet(DENYIP_PROG_TYPE_ON_DEMAND);
    twtest::CgiResponse res = Request("192.0.2.7");
    // The type is reset before the assertions, so a failed expectation cannot leave the on-demand
    // type set for later tests.
    ProgTypeSet(0);
    EXPECT_EQ(res.status, 9);
    EXPECT_NE(res.body.find("not this program"), std::string::npos) << res.output;
}

// Without denyip.dat the refused client gets only the fixed text and the child's status is 0. The
// log names the missing template path.
TEST_F(DenyIpTest, MissingPageEndsWithItsOwnText) {
    twtest::WriteFile(SystemList(), "AD\tall\tno\n");
    twtest::CgiResponse res = Request("192.0.2.7");
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.body, "Missing system file!");
    EXPECT_NE(ErrorLog().find("open " + std::string(session.form_dir) + "/denyip.dat error"), std::string::npos)
        << ErrorLog();
}

}  // namespace
