// Domains as a whole: AddNewDomain's result codes and its rollback,
// DeleteDomain's codes, and the address look-ups EmailToID and FindUser.
#include "domains_fixture.h"

#include <unistd.h>

namespace {

using domtest::AddDomain;
using domtest::AddHost;
using domtest::Dom;
using domtest::Host;
using domtest::Info;
using Strings = std::vector<std::string>;

class Domains : public domtest::DomainsTest {
protected:
    std::string InfoFile(const char *domain) {
        char path[TW_PATH_MAX];
        EXPECT_EQ(GetDomainInfoFile(domain, path), 0);
        return path;
    }
    // Builds domain, host and information records that all name one domain. host_domain and
    // info_domain let a case point one record at another domain.
    int AddNew(const char *domain, const char *host, const char *host_domain = nullptr,
               const char *info_domain = nullptr) {
        DomainRecord d = Dom(domain, host);
        HostRecord h = Host(host, host_domain ? host_domain : domain);
        DomainInfo i = Info(info_domain ? info_domain : domain);
        return AddNewDomain(&d, &h, &i);
    }
};

TEST_F(Domains, AddNewDomainCreatesAllThree) {
    // Lookups later find the records lower-cased.
    ASSERT_EQ(AddNew("Example.Test", "WWW.example.test"), 0);
    char domain[DOMAIN_NAME_SIZE], primary[DOMAIN_NAME_SIZE];
    // HostToDomain returns the owning domain and, through primary, the host from the domain
    // record.
    EXPECT_EQ(HostToDomain("www.EXAMPLE.test", domain, primary), 0);
    EXPECT_STREQ(domain, "example.test");
    EXPECT_STREQ(primary, "www.example.test");
    DomainInfo info;
    EXPECT_EQ(DomainInfoGet("example.test", &info), 0);
    EXPECT_STREQ(info.domain, "example.test");

    // Snapshots both tables so the refused adds below can be shown to write nothing.
    std::string tables = twtest::ReadFile(DomainTable()) + twtest::ReadFile(HostTable());
    struct Case {
        const char *why;
        const char *domain, *host, *host_domain, *info_domain;
        int rc;
    };
    // An existing domain, matched case-insensitively, gives 4. Records that disagree on the
    // domain, or that carry empty or refused names, give 1.
    const Case cases[] = {
        {"domain exists", "EXAMPLE.test", "other.example.test", nullptr, nullptr, 4},
        {"host names another domain", "new.test", "www.new.test", "other.test", nullptr, 1},
        {"info names another domain", "new.test", "www.new.test", nullptr, "other.test", 1},
        {"empty host", "new.test", "", nullptr, nullptr, 1},
        {"empty domain", "", "www.new.test", nullptr, nullptr, 1},
        {"refused name", "new..test", "www.new.test", nullptr, nullptr, 1},
    };
    for (const Case &c : cases) EXPECT_EQ(AddNew(c.domain, c.host, c.host_domain, c.info_domain), c.rc) << c.why;
    EXPECT_EQ(twtest::ReadFile(DomainTable()) + twtest::ReadFile(HostTable()), tables) << "nothing changed";
    // No refused add leaves an information file behind.
    EXPECT_EQ(DomainInfoGet("new.test", &info), -1);
    // None of the failures claimed new.test, so it can still be added.
    EXPECT_EQ(AddNew("new.test", "www.new.test"), 0) << "the same domain with consistent records";
}

TEST_F(Domains, AddNewDomainRollsBackWhenTheHostExists) {
    ASSERT_EQ(AddDomain("first.test", "www.shared.test"), 0);
    ASSERT_EQ(AddHost("www.shared.test", "first.test"), 0);
    std::string hosts = twtest::ReadFile(HostTable());

    // The host matches case-insensitively, so the add fails with 11.
    EXPECT_EQ(AddNew("second.test", "WWW.Shared.Test"), 11);
    DomainRecord rec;
    EXPECT_EQ(DomainRecFind("second.test", &rec), -1) << "the domain record is removed again";
    // Both the domain record and the information file written before the host step are removed.
    EXPECT_FALSE(twtest::Exists(InfoFile("second.test"))) << "so is its information file";
    EXPECT_EQ(DomainNames(), Strings{"first.test"});
    EXPECT_EQ(twtest::ReadFile(HostTable()), hosts);
}

TEST_F(Domains, AddNewDomainRollsBackWhenTheInformationCannotBeWritten) {
    // A plain file where the domain directory belongs.
    char dir[TW_PATH_MAX];
    // Resolves the domain directory's path, creates its parent, then puts a file at that path so
    // the information file cannot be created.
    ASSERT_EQ(GetDomainDir("blocked.test", dir), 0);
    std::string parent(dir);
    twtest::MakeDirs(parent.substr(0, parent.rfind('/')));
    twtest::WriteFile(dir, "not a directory");

    // Code 6 marks the failed information write. The domain record is rolled back and the host
    // table stays empty.
    EXPECT_EQ(AddNew("blocked.test", "www.blocked.test"), 6);
    DomainRecord rec;
    EXPECT_EQ(DomainRecFind("blocked.test", &rec), -1);
    EXPECT_EQ(HostNames(), Strings{});
    EXPECT_NE(twtest::ReadFile(root.path("log/error.log")).find("DomainInfoAdd: can't open file"), std::string::npos);
}

TEST_F(Domains, DeleteDomainRemovesItsHostsOnly) {
    ASSERT_EQ(AddNew("a.test", "www.a.test"), 0);
    ASSERT_EQ(AddNew("b.test", "www.b.test"), 0);
    ASSERT_EQ(AddHost("mail.a.test", "a.test"), 0);

    // A null name gives 1. An unknown or refused name gives 5.
    EXPECT_EQ(DeleteDomain(nullptr), 1);
    EXPECT_EQ(DeleteDomain("none.test"), 5);
    EXPECT_EQ(DeleteDomain("../a.test"), 5);
    EXPECT_EQ(DeleteDomain("A.Test"), 0);
    EXPECT_EQ(DomainNames(), Strings{"b.test"});
    EXPECT_EQ(HostNames(), Strings{"www.b.test"});
    // A second delete finds nothing and gives 5.
    EXPECT_EQ(DeleteDomain("a.test"), 5);
}

TEST_F(Domains, EmailToIDNeedsTheDomainDirectory) {
    ASSERT_EQ(MakeDomainDir("example.test", nullptr), 0);
    // 60 + 5 = 65 bytes, longer than a domain name may be.
    const std::string long_domain = std::string(60, 'd') + ".test";
    const char *known[] = {"alice@example.test", "alice@EXAMPLE.Test", "a@b@example.test"};
    // EXPECT_EQ compares pointers here, so a known address comes back as the caller's own string.
    // An address with two '@' is accepted when the text after the last one is a known domain.
    for (const char *a : known) EXPECT_EQ(EmailToID(a), a) << a;
    const std::string too_long = "alice@" + long_domain;
    // A missing '@', an unknown domain, a traversal, an empty domain, a name that is too long and
    // null all give nullptr.
    const char *unknown[] = {"alice", "alice@other.test", "alice@../etc", "alice@", too_long.c_str(), nullptr};
    for (const char *a : unknown) EXPECT_EQ(EmailToID(a), nullptr) << (a ? a : "null");
}

TEST_F(Domains, FindUserCodes) {
    ASSERT_EQ(MakeDomainDir("example.test", nullptr), 0);
    for (const char *uid : {"alice@example.test", "bob@example.test"}) {
        ASSERT_EQ(MakeUserHome(uid, nullptr), 0);
        // Both users get a password with level 2, but only alice gets user information below.
        ASSERT_EQ(CreatePass(uid, "secret", 0, 2), 0);
    }
    UserInfo ui;
    memset(&ui, 0, sizeof ui);
    std::string name = "Alice Example";
    // ui.name points into name, so name must stay alive until uinfo_store returns.
    ui.name = name.data();
    ASSERT_EQ(uinfo_store("alice@example.test", &ui), 0);

    PasswordRecord pw;
    UserInfo got;
    // The domain matches case-insensitively. On 0, both the user information and the password
    // record are filled.
    ASSERT_EQ(FindUser("EXAMPLE.test", "alice", &got, &pw), 0);
    EXPECT_STREQ(got.name, "Alice Example");
    EXPECT_EQ(pw.level, 2);
    // Releases what FindUser allocated inside got.
    uinfo_free(&got);

    EXPECT_EQ(FindUser("example.test", "carol", &got, &pw), 1);
    // An unknown user or a path in the user ID gives 1. A user with no user information gives 2.
    EXPECT_EQ(FindUser("example.test", "../alice", &got, &pw), 1);
    EXPECT_EQ(FindUser("example.test", "bob", &got, &pw), 2) << "no user information";
    // A password file too short to be a record.
    ASSERT_EQ(MakeUserHome("dan@example.test", nullptr), 0);
    // A 10-byte .passwd is too short to be a password record, so FindUser gives -1.
    twtest::WriteFile(std::string(user_home("dan@example.test")) + "/.passwd", "0123456789", 0600);
    EXPECT_EQ(FindUser("example.test", "dan", &got, &pw), -1);
}

}  // namespace
