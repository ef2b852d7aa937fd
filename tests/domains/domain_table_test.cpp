// The domain and host tables: ordered inserts (a middle insert rewrites the
// file, a last one appends), the size limits, the partial-tail rule, the
// lookups that ignore case, removals, the name check, and the host table as
// the CGI site check's lookup.
#include "domains_fixture.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

using domtest::AddDomain;
using domtest::AddHost;
using domtest::Dom;
using domtest::Field;
using domtest::Host;
using domtest::Word;
using Strings = std::vector<std::string>;

class Tables : public domtest::DomainsTest {};

TEST_F(Tables, InsertKeepsByteOrderAndLowerCase) {
    ASSERT_EQ(AddDomain("bravo.test"), 0);
    ASSERT_EQ(AddDomain("delta.test"), 0);
    EXPECT_EQ(ModeOf(DomainTable()), 0600);

    // In the middle: a new file is renamed over the table.
    DomainRecord mid = Dom("Charlie.TEST", "WWW.Charlie.Test");
    mid.counters[0] = 7;
    mid.counters[3] = -2;
    // Comparing inodes tells a file renamed into place from the same file written again.
    ino_t before = InodeOf(DomainTable());
    ASSERT_EQ(DomainRecAdd(&mid), 0);
    // The insert lands between bravo and delta, so the table file is replaced.
    EXPECT_NE(InodeOf(DomainTable()), before) << "a middle insert replaces the file";
    EXPECT_EQ(DomainNames(), (Strings{"bravo.test", "charlie.test", "delta.test"}));

    // Sorting last: appended to the same file.
    before = InodeOf(DomainTable());
    // Zulu sorts after delta and is lower-cased on store.
    ASSERT_EQ(AddDomain("Zulu.test"), 0);
    EXPECT_EQ(InodeOf(DomainTable()), before) << "a last insert appends";
    EXPECT_EQ(DomainNames(), (Strings{"bravo.test", "charlie.test", "delta.test", "zulu.test"}));
    EXPECT_EQ(ModeOf(DomainTable()), 0600);

    // The stored bytes: lower-case host at 64, counters at 128 little-endian.
    std::string rec = Records(DomainTable(), DOMAIN_REC_SIZE)[1];
    EXPECT_EQ(Field(rec, 64), "www.charlie.test");
    EXPECT_EQ(Word(rec, 128), 7);
    // The counters are 4-byte words from offset 128, so counters[3] sits at 128 + 3 × 4 = 140 and
    // reads back as -2.
    EXPECT_EQ(Word(rec, 140), -2);

    // The same name in any case exists already; nothing is written.
    std::string bytes = twtest::ReadFile(DomainTable());
    // A name that differs only in case returns 1, and the file keeps its bytes.
    EXPECT_EQ(AddDomain("CHARLIE.test"), 1);
    EXPECT_EQ(AddDomain("zulu.test"), 1);
    EXPECT_EQ(twtest::ReadFile(DomainTable()), bytes);

    DomainRecord *all = nullptr;
    // The load returns the record count. The array it hands back is released with
    // DomainTableClose.
    ASSERT_EQ(DomainTableLoad(&all), 4);
    EXPECT_STREQ(all[1].domain, "charlie.test");
    EXPECT_EQ(all[1].counters[3], -2);
    DomainTableClose(all);
}

// Builds a table of count records named "<prefix>NNNN.test" straight into
// the file, sorted.
void WriteTable(const std::string &path, size_t rec_size, int count, char prefix) {
    // Starts from zero bytes so that each name is NUL-padded in its field.
    std::string bytes(rec_size * size_t(count), '\0');
    for (int i = 0; i < count; ++i) {
        char name[32];
        // Zero-padded numbers make the names sort in index order.
        snprintf(name, sizeof name, "%c%04d.test", prefix, i);
        memcpy(&bytes[rec_size * size_t(i)], name, strlen(name));
        // Offset 64 holds the host field of a domain record or the domain field of a host record.
        memcpy(&bytes[rec_size * size_t(i) + 64], "x.test", 6);
    }
    twtest::WriteFile(path, bytes, 0600);
}

TEST_F(Tables, FullTablesRefuseTheNextRecord) {
    struct Case {
        const char *name;
        std::string path;
        size_t rec_size;
        int max;
        std::function<int(const char *)> add;
    };
    const Case cases[] = {
        {"domains", DomainTable(), DOMAIN_REC_SIZE, DOMAIN_TABLE_MAX,
         [](const char *n) { return AddDomain(n); }},
        {"hosts", HostTable(), HOST_REC_SIZE, HOST_TABLE_MAX,
         [](const char *n) { return AddHost(n, "x.test"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Writes max - 1 records so that exactly one place is left.
        WriteTable(c.path, c.rec_size, c.max - 1, 'm');
        // "a-first.test" sorts before the 'm' names, so this middle insert fills the table to max.
        EXPECT_EQ(c.add("a-first.test"), 0) << "one place left";
        std::string full = twtest::ReadFile(c.path);
        ASSERT_EQ(full.size(), c.rec_size * size_t(c.max));
        // A full table refuses both a middle insert and an append with -1, and the file is left
        // unchanged.
        EXPECT_EQ(c.add("b-middle.test"), -1);
        EXPECT_EQ(c.add("z-last.test"), -1) << "no append past the limit either";
        EXPECT_EQ(twtest::ReadFile(c.path), full);
    }
}

TEST_F(Tables, PartialTailIsNeverARecord) {
    ASSERT_EQ(AddDomain("a.test"), 0);
    ASSERT_EQ(AddDomain("b.test"), 0);
    // What an append killed half-way leaves: part of a record.
    std::string torn = twtest::ReadFile(DomainTable()) + std::string("c.test\0\0\0\0", 10) + std::string(40, 'Q');
    twtest::WriteFile(DomainTable(), torn, 0600);

    DomainRecord *all = nullptr;
    // The 50-byte tail is not a whole record, so the load counts 2 records.
    EXPECT_EQ(DomainTableLoad(&all), 2) << "readers count whole records";
    DomainTableClose(all);
    DomainRecord found;
    // c.test exists only in the tail, so the lookup does not find it.
    EXPECT_EQ(DomainRecFind("c.test", &found), -1);

    // The next append goes where the whole records end.
    ASSERT_EQ(AddDomain("d.test", "www.d.test"), 0);
    // d.test is written at offset 2 × DOMAIN_REC_SIZE, over the tail. This leaves exactly three
    // records.
    EXPECT_EQ(SizeOf(DomainTable()), 3 * DOMAIN_REC_SIZE);
    EXPECT_EQ(DomainNames(), (Strings{"a.test", "b.test", "d.test"}));
    EXPECT_EQ(Field(Records(DomainTable(), DOMAIN_REC_SIZE)[2], 64), "www.d.test");

    // A rewrite drops a tail as well.
    twtest::WriteFile(DomainTable(), twtest::ReadFile(DomainTable()) + "junk", 0600);
    // c.test sorts in the middle, so the file is rewritten. The rewrite keeps whole records only,
    // and "junk" is gone.
    ASSERT_EQ(AddDomain("c.test"), 0);
    EXPECT_EQ(SizeOf(DomainTable()), 4 * DOMAIN_REC_SIZE);
    EXPECT_EQ(DomainNames(), (Strings{"a.test", "b.test", "c.test", "d.test"}));
}

TEST_F(Tables, HostToDomainIgnoresCase) {
    char domain[DOMAIN_NAME_SIZE], primary[DOMAIN_NAME_SIZE];
    // With no host table, the lookup gives -1.
    EXPECT_EQ(HostToDomain("www.example.test", domain, primary), -1) << "no host table";

    ASSERT_EQ(AddDomain("example.test", "mail.example.test"), 0);
    ASSERT_EQ(AddHost("WWW.Example.Test", "EXAMPLE.test"), 0);
    ASSERT_EQ(AddHost("webmail.example.test", "example.test"), 0);
    // gone.test is not in the domain table, so orphan.test has no domain record behind it.
    ASSERT_EQ(AddHost("orphan.test", "gone.test"), 0);
    EXPECT_EQ(HostNames(), (Strings{"orphan.test", "webmail.example.test", "www.example.test"}));
    // Host records store their domain at offset 64, lower-cased.
    EXPECT_EQ(Field(Records(HostTable(), HOST_REC_SIZE)[2], 64), "example.test");

    struct Case {
        const char *host;
        int rc;
        const char *domain;
    };
    // An unknown host or a mere prefix of one gives 1. A host whose domain record is missing gives
    // -1. Both leave domain empty.
    const Case cases[] = {
        {"www.example.test", 0, "example.test"},
        {"WWW.EXAMPLE.TEST", 0, "example.test"},
        {"WebMail.Example.Test", 0, "example.test"},
        {"nosuch.example.test", 1, ""},
        {"www.example.tes", 1, ""},
        {"orphan.test", -1, ""},  // its domain is not in the domain table
    };
    for (const Case &c : cases) {
        // Clears the outputs so that a value left over from the previous case cannot pass.
        strcpy(domain, "");
        strcpy(primary, "");
        EXPECT_EQ(HostToDomain(c.host, domain, primary), c.rc) << c.host;
        EXPECT_STREQ(domain, c.domain) << c.host;
        if (c.rc == 0) {
            // The primary is the host stored in the domain record, whichever alias was asked for.
            EXPECT_STREQ(primary, "mail.example.test") << c.host;
        }
    }
    EXPECT_EQ(HostToDomain("Www.Example.Test", domain, nullptr), 0) << "the primary host is optional";

    EXPECT_EQ(HostRecFind("WWW.example.TEST", domain), 0);
    EXPECT_STREQ(domain, "example.test");
    EXPECT_EQ(HostRecFind("nosuch.test", domain), -1);
}

TEST_F(Tables, HostRecFindCreatesAnEmptyTable) {
    char domain[DOMAIN_NAME_SIZE];
    // The lookup finds nothing but leaves an empty table behind, with mode 0600.
    EXPECT_EQ(HostRecFind("www.example.test", domain), -1);
    EXPECT_EQ(SizeOf(HostTable()), 0);
    EXPECT_EQ(ModeOf(HostTable()), 0600);
}

TEST_F(Tables, DomainToHostGivesTheLastInTableOrder) {
    ASSERT_EQ(AddHost("mail.ex.test", "ex.test"), 0);
    ASSERT_EQ(AddHost("b.other.test", "other.test"), 0);
    ASSERT_EQ(AddHost("a.ex.test", "ex.test"), 0);
    char host[DOMAIN_NAME_SIZE];
    // Table order is a.ex.test, b.other.test, mail.ex.test. The later ex.test entry, mail.ex.test,
    // is returned.
    EXPECT_EQ(DomainToHost("EX.Test", host), 0);
    EXPECT_STREQ(host, "mail.ex.test") << "a.ex.test sorts first, so mail.ex.test is the later one";
    EXPECT_EQ(DomainToHost("other.test", host), 0);
    EXPECT_STREQ(host, "b.other.test");
    EXPECT_EQ(DomainToHost("none.test", host), -1);
}

TEST_F(Tables, RemovalsAndUpdate) {
    for (const char *d : {"a.test", "b.test", "c.test"}) ASSERT_EQ(AddDomain(d), 0);
    DomainRecord b = Dom("b.test", "old.b.test");
    b.counters[1] = 42;
    ASSERT_EQ(DomainRecDel("b.test"), 0);
    // Puts b.test back with counters[1] set to 42, to see whether the update touches it.
    ASSERT_EQ(DomainRecAdd(&b), 0);

    // Flag 2 replaces the host; the stored counters stay whatever the
    // caller's record holds.
    DomainRecord upd = Dom("B.TEST", "New.B.Test");
    upd.counters[1] = 9;
    ASSERT_EQ(DomainRecUpdate(&upd, DOMAIN_UPD_HOST), 0);
    DomainRecord got;
    ASSERT_EQ(DomainRecFind("b.test", &got), 0);
    EXPECT_STREQ(got.host, "new.b.test");
    // Only the host changed. The stored 42 is kept, and the 9 in upd is not written.
    EXPECT_EQ(got.counters[1], 42);
    std::string bytes = twtest::ReadFile(DomainTable());
    DomainRecord none = Dom("none.test");
    // Updating a domain that is not in the table returns 0 and writes nothing.
    EXPECT_EQ(DomainRecUpdate(&none, DOMAIN_UPD_HOST), 0) << "no match is no error";
    EXPECT_EQ(twtest::ReadFile(DomainTable()), bytes);

    EXPECT_EQ(DomainRecDel("B.Test"), 0);
    // Deleting returns 0 when a record went and 1 when none matched.
    EXPECT_EQ(DomainRecDel("b.test"), 1);
    EXPECT_EQ(DomainRecFind("b.test", &got), -1);
    EXPECT_EQ(DomainNames(), (Strings{"a.test", "c.test"}));

    ASSERT_EQ(AddHost("w1.a.test", "a.test"), 0);
    ASSERT_EQ(AddHost("w.c.test", "c.test"), 0);
    ASSERT_EQ(AddHost("w2.a.test", "a.test"), 0);
    ASSERT_EQ(AddHost("x.c.test", "c.test"), 0);
    // HostRecDel removes one host by name, matched case-insensitively.
    EXPECT_EQ(HostRecDel("W.C.test"), 0);
    EXPECT_EQ(HostRecDel("w.c.test"), 1);
    // HostRecClean removes every host of the domain, w1 and w2, and returns 0 even when none are
    // left.
    EXPECT_EQ(HostRecClean("A.TEST"), 0);
    EXPECT_EQ(HostNames(), (Strings{"x.c.test"}));
    EXPECT_EQ(HostRecClean("a.test"), 0) << "nothing left to remove";
}

TEST_F(Tables, HostileNamesAreRefusedWhole) {
    // 58 + 5 = 63 bytes, which fits a name field with its NUL. name64 is one byte longer.
    const std::string name63 = std::string(58, 'a') + ".test";
    const std::string name64 = std::string(59, 'a') + ".test";
    ASSERT_EQ(name63.size(), 63u);
    // Refused: too long, traversal, doubled dot, leading dot, trailing dot, slash, space, empty,
    // non-ASCII bytes, underscore and a trailing newline.
    const char *refused[] = {name64.c_str(), "../x", "a..b", ".a.test", "a.test.", "a/b.test", "a b.test",
                             "", "caf\xc3\xa9.test", "a_b.test", "a.test\n"};
    ASSERT_EQ(AddDomain("ok.test", "www.ok.test"), 0);
    for (const char *n : refused) {
        SCOPED_TRACE(testing::PrintToString(n));
        // Prefilled so that the check can show a refusal clears the output.
        char out[DOMAIN_NAME_SIZE] = "x";
        EXPECT_EQ(TW_DomainNameNormalize(n, out), -1);
        EXPECT_STREQ(out, "");
        EXPECT_EQ(AddDomain(n), -1);
        // Only the empty name is accepted here, as a blank primary host. The delete at the end of
        // the loop removes ok3.test again.
        EXPECT_EQ(AddDomain("ok3.test", n), n[0] ? -1 : 0) << "an empty primary host is allowed";
        EXPECT_EQ(AddHost(n, "ok.test"), -1);
        EXPECT_EQ(AddHost("www.ok.test", n), -1);
        EXPECT_EQ(DomainRecDel(n), -1);
        char path[TW_PATH_MAX];
        EXPECT_EQ(GetDomainInfoFile(n, path), -1);
        DomainRecDel("ok3.test");
    }
    // A full-width record field without a NUL is refused, not read past.
    DomainRecord wide;
    // Fills every field with 'a', so no field ends in a NUL.
    memset(&wide, 'a', sizeof wide);
    EXPECT_EQ(DomainRecAdd(&wide), -1);

    char out[DOMAIN_NAME_SIZE];
    EXPECT_EQ(TW_DomainNameNormalize(("WWW." + name63.substr(4)).c_str(), out), 0) << "63 bytes fit";
    EXPECT_EQ(std::string(out), "www." + name63.substr(4));
    // None of the refused calls added a domain or a host.
    EXPECT_EQ(DomainNames(), (Strings{"ok.test"}));
    EXPECT_EQ(HostNames(), Strings{});
}

TEST_F(Tables, RegisteredHostTablePassesTheSiteCheck) {
    ASSERT_EQ(AddDomain("example.test", "mail.example.test"), 0);
    ASSERT_EQ(AddHost("alias.example.test", "example.test"), 0);
    // Before registration, the site check does not consult the host table.
    EXPECT_EQ(MCGI_SiteHostCheck("alias.example.test"), 0) << "not registered yet";
    TW_DomainsRegisterHostTable();
    // The port is dropped and case is ignored, so the registered alias passes.
    EXPECT_EQ(MCGI_SiteHostCheck("Alias.Example.Test:8443"), 1);
    EXPECT_EQ(MCGI_SiteHostCheck("evil.test"), 0);
    EXPECT_EQ(MCGI_SiteHostCheck("mail.test"), 1) << "the configured host still counts";
    // An accepted host keeps the whole URL. An unknown one is cut down to its path. Each result is
    // released with free().
    char *url = MCGI_RedirectURL("https://alias.example.test/mail?x=1");
    EXPECT_STREQ(url, "https://alias.example.test/mail?x=1");
    free(url);
    url = MCGI_RedirectURL("https://evil.test/mail");
    EXPECT_STREQ(url, "/mail");
    free(url);
    // Clears the registered table so that later tests see the check without it.
    MCGI_SiteHostTableSet(nullptr);
}

}  // namespace
