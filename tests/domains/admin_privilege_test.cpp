// Function privileges: the allowed functions of an administrator or a level
// on a target domain, the client-address guard "sysadm.ip" with its log
// lines, the template conditions, the redirect page and request variables.
#include "admin_fixture.h"
#include "cgi_harness.h"

namespace {

using domtest::Fcl;

// Functions: 141 any domain for bit 0; 241 own domain for bit 0; 242 VDL
// domains for bit 1; 300 disabled for every bit; 400 any domain for the
// system administrator bit 14.
class PrivilegeTest : public domtest::AdminTest {
protected:
    void SetUp() override {
        AdminTest::SetUp();
        for (MAA_FCL_REC r : {Fcl("141", {{0, 9}}), Fcl("241", {{0, 3}}), Fcl("242", {{1, 5}}),
                              Fcl("300", {{0, 0x0E}, {1, 0x0E}}), Fcl("400", {{14, 9}})})
            ASSERT_EQ(MAA_FCLAddRec(&r), 0);
        // The first administrator has level 0x3, bits 0 and 1, and other.test in its VDL; the
        // second has level 0.
        ASSERT_EQ(MAA_AdmAdd("ann@example.test", 0x3), 0);
        ASSERT_EQ(MAA_AdmAdd("zero@example.test", 0), 0);
        ASSERT_EQ(MAA_VDLAddRec("ann@example.test", "other.test"), 0);
        ASSERT_EQ(MakeDomainDir("other.test", nullptr), 0);
        ASSERT_EQ(MakeDomainDir("third.test", nullptr), 0);
    }

    // The allowed function IDs after computing for address (or, when
    // address is null, for level) on target, and the count answered.
    std::string Allowed(const char *address, int level, const char *target, int *granted = nullptr) {
        // Each call loads a fresh list, so no allowed mark survives from an earlier call.
        MAA_FCL_LIST list{};
        EXPECT_EQ(MAA_FCLLoad(&list), 0);
        // The address picks which of the two runs; the return value is the number granted.
        int n = address ? MAU_PrivilegeSet(&list, address, target) : MAU_PrivilegeSetByLevel(&list, level, target);
        if (granted) *granted = n;
        std::string ids;
        // IDs of the allowed records, in file order, joined by spaces.
        for (int i = 0; i < list.count; ++i)
            if (list.recs[i].allowed) ids += std::string(ids.empty() ? "" : " ") + list.recs[i].id;
        MAA_FCLClose(&list);
        return ids;
    }

    void GlobalList(const std::string &text) { twtest::WriteFile(root.path("etc/sysadm.ip"), text); }
    void DomainList(const char *domain, const std::string &text) {
        twtest::WriteFile(DomainDir(domain) + "/sysadm.ip", text);
    }
};

// Traces for level 0x3: bit 0 grants 141 anywhere and 241 on the own domain, matched ignoring
// case; bit 1 grants 242 only on other.test, from the VDL. On third.test or with no target only
// 141 remains. Level 0 and an unknown address get nothing.
TEST_F(PrivilegeTest, LevelBitsOwnDomainVdlAndAnyDomain) {
    const struct {
        const char *address;
        const char *target;
        const char *allowed;
    } cases[] = {
        {"ann@example.test", "example.test", "141 241"},
        {"ann@example.test", "Example.TEST", "141 241"},
        {"ann@example.test", "other.test", "141 242"},
        {"ann@example.test", "third.test", "141"},
        {"ann@example.test", nullptr, "141"},
        {"ann", "example.test", "141 241"},  // a bare ID: my_domain is his own
        {"zero@example.test", "example.test", ""},
        {"nobody@example.test", "example.test", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Allowed(c.address, 0, c.target), c.allowed) << c.address << " on " << (c.target ? c.target : "-");

    int granted = -1;
    // By level, 0x1 on example.test grants 141 and 241 and returns 2; level 0 returns 0.
    EXPECT_EQ(Allowed(nullptr, 0x1, "example.test", &granted), "141 241");
    EXPECT_EQ(granted, 2);
    EXPECT_EQ(Allowed(nullptr, 0x2, "other.test"), "");  // no VDL by level
    // 0x4000 is bit 14, which only 400 enables.
    EXPECT_EQ(Allowed(nullptr, 0x4000, "third.test"), "400");
    EXPECT_EQ(Allowed(nullptr, 0, "example.test", &granted), "");
    EXPECT_EQ(granted, 0);

    MAA_FCL_LIST list{};
    ASSERT_EQ(MAA_FCLLoad(&list), 0);
    // PrivilegeCheck returns 1 when granted, 0 when not, and -1 when the ID is not in the list.
    EXPECT_EQ(MAU_PrivilegeCheck(&list, "ann@example.test", "other.test", "242"), 1);
    // Each check starts from nothing: 242 is not carried to another target.
    EXPECT_EQ(MAU_PrivilegeCheck(&list, "ann@example.test", "third.test", "242"), 0);
    EXPECT_EQ(MAU_PrivilegeCheck(&list, "ann@example.test", "third.test", "999"), -1);
    MAA_FCLClose(&list);
    // CheckByUID loads the list itself; 300 is disabled for every bit, so it gives 0.
    EXPECT_EQ(MAU_PrivilegeCheckByUID("ann@example.test", "example.test", "241"), 1);
    EXPECT_EQ(MAU_PrivilegeCheckByUID("ann@example.test", "example.test", "300"), 0);
    // A null list gives -1.
    EXPECT_EQ(MAU_PrivilegeSet(nullptr, "ann@example.test", "example.test"), -1);
}

TEST_F(PrivilegeTest, SysadmIpDecidesTheFirstGrantWithItsLogLines) {
    const struct {
        const char *global;   // null: no global list
        const char *domain;   // list of example.test; null: none
        const char *client;   // REMOTE_ADDR; null: unset
        const char *allowed;
        const char *log;      // expected log line, or ""
    } cases[] = {
        {nullptr, nullptr, nullptr, "141 241", ""},
        {"", nullptr, nullptr, "141 241", ""},
        {"10.0.0.12\n", nullptr, "10.0.0.12", "141 241", ""},
        {"10.0.0.12\n", nullptr, "10.0.0.1", "", "sysadm.ip: not in allow ip(10.0.0.1)"},
        {"110.0.0.19\n", nullptr, "10.0.0.1", "", "sysadm.ip: not in allow ip(10.0.0.1)"},
        {"# office\n192.0.2.7, 2001:db8::1\n", nullptr, "2001:db8::1", "141 241", ""},
        {"192.0.2.7", nullptr, nullptr, "", "sysadm.ip: no remote ip"},
        {"192.0.2.7", nullptr, "", "", "sysadm.ip: no remote ip"},
        // The target domain's own list wins over the global one.
        {"192.0.2.7", "198.51.100.9", "192.0.2.7", "", "sysadm.ip: not in allow ip(192.0.2.7)"},
        {"192.0.2.7", "198.51.100.9", "198.51.100.9", "141 241", ""},
        {"192.0.2.7", "", "10.1.1.1", "141 241", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.global ? c.global : "(none)") + " / " + (c.domain ? c.domain : "(none)") +
                     " / " + (c.client ? c.client : "(unset)"));
        // Both lists and the log are removed, so one case leaves nothing for the next.
        unlink(root.path("etc/sysadm.ip").c_str());
        unlink((DomainDir("example.test") + "/sysadm.ip").c_str());
        unlink(root.path("log/maa.log").c_str());
        if (c.global) GlobalList(c.global);
        if (c.domain) DomainList("example.test", c.domain);
        if (c.client)
            setenv("REMOTE_ADDR", c.client, 1);
        else
            unsetenv("REMOTE_ADDR");
        EXPECT_EQ(Allowed("ann@example.test", 0, "example.test"), c.allowed);
        std::string log = MaaLog();
        // An empty expected log means nothing may be logged at all.
        if (*c.log)
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        else
            EXPECT_EQ(log, "");
    }
}

// The global list would refuse (it has entries and REMOTE_ADDR is unset, which logs "no remote ip"
// above), yet nothing is logged, because level 0 and bit 0x20 grant no function.
TEST_F(PrivilegeTest, NothingToGrantReadsNoList) {
    GlobalList("192.0.2.7\n");
    unsetenv("REMOTE_ADDR");
    EXPECT_EQ(Allowed("zero@example.test", 0, "example.test"), "");
    EXPECT_EQ(Allowed(nullptr, 0, "example.test"), "");
    EXPECT_EQ(Allowed(nullptr, 0x20, "example.test"), "");  // a bit no function enables
    EXPECT_EQ(MaaLog(), "");
}

TEST_F(PrivilegeTest, SystemAdministratorLevelsPassTheGlobalList) {
    DomainList("third.test", "198.51.100.9\n");
    setenv("REMOTE_ADDR", "192.0.2.7", 1);
    // The domain's list does not hold the client; the global list decides.
    EXPECT_EQ(Allowed(nullptr, 0x4000, "third.test"), "400");
    GlobalList("192.0.2.7\n");
    // 0x8000 together with 0x4000 also passes a global list that holds the client.
    EXPECT_EQ(Allowed(nullptr, 0x8000 | 0x4000, "third.test"), "400");
    GlobalList("203.0.113.1\n");
    // A global list without the client refuses and logs.
    EXPECT_EQ(Allowed(nullptr, 0x4000, "third.test"), "");
    EXPECT_NE(MaaLog().find("sysadm.ip: not in allow ip(192.0.2.7)"), std::string::npos);
    // Without the system administrator bits the domain's list decides.
    GlobalList("192.0.2.7\n");
    // Level 0x1 on third.test follows that domain's list, which lacks the client; example.test has
    // no list of its own, so the global list admits the client there.
    EXPECT_EQ(Allowed(nullptr, 0x1, "third.test"), "");
    EXPECT_EQ(Allowed(nullptr, 0x1, "example.test"), "141 241");  // no list of its own: the global one
}

TEST_F(PrivilegeTest, TemplateConditionsFollowTheAllowedWords) {
    MAA_FCL_LIST list{};
    ASSERT_EQ(MAA_FCLLoad(&list), 0);
    MAU_PrivilegeSet(&list, "ann@example.test", "other.test");
    OML_HANDLE *h = nullptr;
    ASSERT_EQ(OML_Init("$[IF $AF141]a$[ENDIF]$[IF $AF241]b$[ENDIF]$[IF $AF242]c$[ENDIF]|$AF300", 0, &h, nullptr), 0);
    // FCLSetOML sets a condition named $AF followed by each ID.
    EXPECT_EQ(MAU_FCLSetOML(&list, h), 0);
    // For the first administrator on other.test, 141 and 242 are allowed, giving "ac"; $AF300
    // prints 2, the COND value that takes the ELSE branch.
    EXPECT_EQ(twtest::Render(h), "ac|2");
    OML_Close(h);
    // A null handle gives -1.
    EXPECT_EQ(MAU_FCLSetOML(&list, nullptr), -1);
    MAA_FCLClose(&list);
}

class RedirectTest : public PrivilegeTest {
protected:
    void SetUp() override {
        PrivilegeTest::SetUp();
        // The admin host is added for example.test, so redirects to it pass the host table.
        ASSERT_EQ(domtest::AddDomain("example.test", "admin.example.test"), 0);
        ASSERT_EQ(domtest::AddHost("admin.example.test", "example.test"), 0);
        twtest::MakeDirs(root.path("httpd/form/en/admin2"));
        // The IF blocks of this template show which $AF conditions the redirect sets.
        twtest::WriteFile(root.path("httpd/form/en/admin2/admui_func_redirect.dat"),
                          "<form action=\"$user_protocol://$redirect_host/cgi-bin/admui\">"
                          "<input name=\"p\" value=\"$extra_param\">"
                          "$[IF $AF141]users$[ENDIF]$[IF $AF241]quota$[ENDIF]$[IF $AF242]vdl$[ENDIF]</form>");
    }

    twtest::CgiResponse Redirect(const char *user, const char *function, const char *host, const char *extra) {
        return twtest::RunCgi(twtest::CgiRequest{}, [=] {
            TW_FormDirSet("en");
            strcpy(session.user_addr, user);
            strcpy(session.proto, "https");
            // 10 is added so that negative results stay valid exit statuses: 0 gives 10, -1 gives
            // 9, and -2 gives 8.
            return MAU_FuncRedirect(function, host, extra) + 10;
        });
    }
};

TEST_F(RedirectTest, RendersOnlyAGrantedFunctionToAHostOfTheTable) {
    // The host matches the table despite its case and is printed as given; extra is entity-escaped
    // in the value.
    auto ok = Redirect("ann@example.test", "241", "ADMIN.example.test", "a=\"><script>&b");
    EXPECT_EQ(ok.status, 10);
    // Only "quota" shows: 141 is also granted on example.test, yet only the condition of the
    // requested function is set.
    EXPECT_EQ(ok.body, "<form action=\"https://ADMIN.example.test/cgi-bin/admui\">"
                       "<input name=\"p\" value=\"a=&quot;&gt;&lt;script&gt;&amp;b\">quota</form>");
    EXPECT_EQ(ok.Header("Referrer-Policy"), "no-referrer");

    const struct {
        const char *user;
        const char *function;
        const char *host;
    } refused[] = {
        {"ann@example.test", "241", "evil.test"},           // not in the host table
        {"ann@example.test", "242", "admin.example.test"},  // not granted on example.test
        {"nobody@example.test", "141", "admin.example.test"},
        {"ann@example.test", "999", "admin.example.test"},
    };
    // Each refusal returns -1 and prints nothing, not even a header.
    for (const auto &r : refused) {
        auto res = Redirect(r.user, r.function, r.host, "x");
        EXPECT_EQ(res.status, 9) << r.function << " " << r.host;
        EXPECT_EQ(res.output, "");
    }

    // Without the template the call returns -2 after printing "Missing system file".
    unlink(root.path("httpd/form/en/admin2/admui_func_redirect.dat").c_str());
    auto missing = Redirect("ann@example.test", "141", "admin.example.test", nullptr);
    EXPECT_EQ(missing.status, 8);
    EXPECT_EQ(missing.body, "Missing system file\n");
}

TEST_F(PrivilegeTest, CgiParamAddSplitsAtTheFirstEquals) {
    // Each failing step returns its own code, so the status names the step. "domain=a=b" splits at
    // the first "=", an empty value is allowed, a missing "=" or an empty name gives -1, and a
    // 128-byte name is refused while 127 bytes pass.
    auto res = twtest::RunCgi(twtest::CgiRequest::Get("x=1"), [] {
        std::string long_name(128, 'n');
        if (MAU_CGIParamAdd("domain=a=b") != 0 || MAU_CGIParamAdd("empty=") != 0) return 1;
        if (MAU_CGIParamAdd("novalue") != -1 || MAU_CGIParamAdd("=v") != -1) return 2;
        if (MAU_CGIParamAdd((long_name + "=v").c_str()) != -1) return 3;
        if (MAU_CGIParamAdd((long_name.substr(1) + "=v").c_str()) != 0) return 4;
        const char *d = MCGI_VarStrGet("domain", 0), *e = MCGI_VarStrGet("empty", 0);
        return d && strcmp(d, "a=b") == 0 && e && *e == '\0' ? 0 : 5;
    });
    EXPECT_EQ(res.status, 0);
}

}  // namespace
