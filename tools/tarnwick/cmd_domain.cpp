// `tarnwick domain add|list|del`: the domain table, its host records and
// each domain's information record, through the library's domain calls.
#include <cstdlib>
#include <cstring>

#include "tarnwick_domains.h"
#include "tarnwick_foundation.h"
#include "tools/tarnwick/cli.h"

namespace twcli {
namespace {

constexpr char kWhat[] = "domain";

// Turns AddNewDomain's codes into messages; any code not listed, including ones not shown here,
// reads as a write failure.
const char *AddError(int rc) {
    switch (rc) {
    case 1: return "name refused";
    case 4: return "the domain exists";
    case 11: return "the host belongs to another domain";
    default: return "the tables cannot be written";
    }
}

int Add(const char *name, const char *host_name) {
    DomainRecord rec{};
    HostRecord host{};
    DomainInfo info{};
    // Normalization writes straight into the table entry, and a refusal returns before any table
    // is touched.
    if (TW_DomainNameNormalize(name, rec.domain) != 0) return Fail(kWhat, "domain name refused: %s", name);
    if (host_name) {
        if (TW_DomainNameNormalize(host_name, rec.host) != 0) return Fail(kWhat, "host name refused: %s", host_name);
    } else {
        // Without --host, the primary host is the domain itself: "add a.test" records host
        // "a.test".
        snprintf(rec.host, sizeof rec.host, "%s", rec.domain);
    }
    // The host record and the information record take the same normalized names as the table
    // entry, so all three agree on spelling.
    memcpy(host.host, rec.host, sizeof host.host);
    memcpy(host.domain, rec.domain, sizeof host.domain);
    memcpy(info.domain, rec.domain, sizeof info.domain);
    int rc = AddNewDomain(&rec, &host, &info);
    if (rc != 0) return Fail(kWhat, "cannot add %s: %s", rec.domain, AddError(rc));
    printf("added %s (host %s)\n", rec.domain, rec.host);
    return kOk;
}

int List() {
    DomainRecord *recs = nullptr;
    // A negative count means the table could not be read; otherwise the loaded records are
    // released with DomainTableClose after printing.
    int n = DomainTableLoad(&recs);
    if (n < 0) return Fail(kWhat, "cannot read the domain table");
    for (int i = 0; i < n; ++i) printf("%s\t%s\n", recs[i].domain, recs[i].host);
    DomainTableClose(recs);
    return kOk;
}

int Del(const char *name) {
    char domain[DOMAIN_NAME_SIZE];
    if (TW_DomainNameNormalize(name, domain) != 0) return Fail(kWhat, "domain name refused: %s", name);
    int rc = DeleteDomain(domain);
    // 5 is the one code read as "no such domain"; any other nonzero code is reported as a write
    // failure.
    if (rc == 5) return Fail(kWhat, "no such domain: %s", domain);
    if (rc != 0) return Fail(kWhat, "cannot remove %s: the tables cannot be written", domain);
    // The information record goes with the table entry; the users' homes
    // stay until their accounts are removed.
    if (DomainInfoDel(domain) < 0) return Fail(kWhat, "removed %s, but not its information record", domain);
    printf("removed %s\n", domain);
    return kOk;
}

int Run(int argc, char **argv) {
    if (argc < 2) return Usage(kDomainCommand);
    const char *action = argv[1];
    // Each action is accepted only with its exact argument count: "add a.test" has argc 3, "add
    // a.test --host mx.a.test" has argc 5, and a fourth argument other than "--host" is a usage
    // error.
    bool list = !strcmp(action, "list") && argc == 2;
    bool del = !strcmp(action, "del") && argc == 3;
    bool add = !strcmp(action, "add") && (argc == 3 || (argc == 5 && !strcmp(argv[3], "--host")));
    if (!list && !del && !add) return Usage(kDomainCommand);
    // Arguments are checked before attaching, so a usage error needs no configuration.
    if (!Attach(kWhat)) return kFail;
    if (list) return List();
    if (del) return Del(argv[2]);
    // argv[4] is the host only in the five-argument form; otherwise the domain becomes its own
    // host.
    return Add(argv[2], argc == 5 ? argv[4] : nullptr);
}

}  // namespace

const Command kDomainCommand = {
    "domain", "add, list or remove domains",
    "usage: tarnwick domain add DOMAIN [--host HOST]   add a domain (primary host HOST, default DOMAIN)\n"
    "       tarnwick domain list                      one line per domain: name, tab, host\n"
    "       tarnwick domain del DOMAIN                remove a domain and its hosts (homes stay)\n"
    "Exit status: 0 success, 1 refused name, existing or missing domain, write failure; 2 usage.\n",
    Run,
};

}  // namespace twcli
