// libFuzzer target: arbitrary bytes as the root's domain table
// "etc/DomainTable" (144-byte records) and host table "etc/HostTable"
// (128-byte records).
//
// Input: a 2-byte little-endian length n, then the domain table's first n
// bytes (n cut to what is there), then the host table.
//
// Both loads give the whole records, names ended inside their fields, and
// reading changes nothing (but the host lookup, which takes the writers'
// lock, cuts a torn tail). The host lookup finds the first record of a
// host in any table; on a table in the writers' form (names as the name
// check gives them, strictly ascending) the domain lookup finds every
// domain. An insert puts one record among the old ones in their order (a
// table in the writers' form stays in it), and deleting it again gives the
// old records back.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tarnwick_domains.h"
#include "tools/fuzz/fuzz_home.h"

namespace {

constexpr size_t kDomainRec = DOMAIN_REC_SIZE;
constexpr size_t kHostRec = HOST_REC_SIZE;
constexpr char kNew[] = "fuzz-new.example.test";

std::string Name(const std::string &rec, size_t off) {
    return std::string(rec.data() + off, strnlen(rec.data() + off, DOMAIN_NAME_SIZE - 1));
}

std::vector<std::string> Whole(const std::string &bytes, size_t size) {
    std::vector<std::string> out;
    for (size_t off = 0; off + size <= bytes.size(); off += size) out.push_back(bytes.substr(off, size));
    return out;
}

// A name as the writers store it: it passes the name check unchanged.
bool Canonical(const std::string &name) {
    char out[DOMAIN_NAME_SIZE];
    return TW_DomainNameNormalize(name.c_str(), out) == 0 && name == out;
}

// The writers' form: canonical names in strictly ascending byte order.
bool WritersForm(const std::vector<std::string> &recs) {
    for (size_t i = 0; i < recs.size(); ++i) {
        if (!Canonical(Name(recs[i], 0))) return false;
        if (i && !(Name(recs[i - 1], 0) < Name(recs[i], 0))) return false;
    }
    return true;
}

// `now` is `old` with one record inserted: the old records in order.
bool OneInserted(const std::vector<std::string> &old, const std::vector<std::string> &now, size_t *at) {
    if (now.size() != old.size() + 1) return false;
    size_t i = 0;
    while (i < old.size() && old[i] == now[i]) ++i;
    *at = i;
    return std::equal(old.begin() + static_cast<long>(i), old.end(), now.begin() + static_cast<long>(i) + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzhome::Setup();
    std::string domains_in, hosts_in;
    if (!fuzzhome::SplitPair(data, size, domains_in, hosts_in)) return 0;
    const std::string domain_path = fuzz::Root().path("etc/DomainTable");
    const std::string host_path = fuzz::Root().path("etc/HostTable");
    FUZZ_CHECK(fuzzhome::WriteText(domain_path, domains_in) && fuzzhome::WriteText(host_path, hosts_in));
    const std::vector<std::string> domains = Whole(domains_in, kDomainRec), hosts = Whole(hosts_in, kHostRec);

    DomainRecord *dt = nullptr;
    FUZZ_CHECK(DomainTableLoad(&dt) == static_cast<int>(domains.size()) && (dt != nullptr) == !domains.empty());
    for (size_t i = 0; i < domains.size(); ++i) {
        FUZZ_CHECK(dt[i].domain == Name(domains[i], 0) && dt[i].host == Name(domains[i], DOMAIN_NAME_SIZE));
        FUZZ_CHECK(dt[i].counters[3] == static_cast<int32_t>(fuzzhome::Le32(
                                            reinterpret_cast<const uint8_t *>(domains[i].data() + 140))));
    }
    DomainTableClose(dt);
    HostRecord *ht = nullptr;
    FUZZ_CHECK(HostTableLoad(&ht) == static_cast<int>(hosts.size()) && (ht != nullptr) == !hosts.empty());
    for (size_t i = 0; i < hosts.size(); ++i)
        FUZZ_CHECK(ht[i].host == Name(hosts[i], 0) && ht[i].domain == Name(hosts[i], DOMAIN_NAME_SIZE));
    HostTableClose(ht);

    for (size_t i = 0; i < hosts.size() && i < 8; ++i) {
        const std::string host = Name(hosts[i], 0);
        if (!Canonical(host)) continue;
        size_t first = 0;
        while (Name(hosts[first], 0) != host) ++first;
        char got[DOMAIN_NAME_SIZE] = "";
        FUZZ_CHECK(HostRecFind(host.c_str(), got) == 0 && Name(hosts[first], DOMAIN_NAME_SIZE) == got);
    }
    const bool sorted = WritersForm(domains);
    for (size_t i = 0; sorted && i < domains.size() && i < 8; ++i) {
        DomainRecord rec;
        FUZZ_CHECK(DomainRecFind(Name(domains[i], 0).c_str(), &rec) == 0);
        FUZZ_CHECK(rec.domain == Name(domains[i], 0) && rec.host == Name(domains[i], DOMAIN_NAME_SIZE));
    }
    // The host lookup works under the writers' lock, which cuts a torn tail.
    const std::string hosts_now = twtest::ReadFile(host_path);
    FUZZ_CHECK(twtest::ReadFile(domain_path) == domains_in &&
               (hosts_now == hosts_in || hosts_now == hosts_in.substr(0, hosts.size() * kHostRec)));

    DomainRecord add{};
    strcpy(add.domain, kNew);
    const bool had = std::any_of(domains.begin(), domains.end(), [](const std::string &r) { return Name(r, 0) == kNew; });
    const int rc = DomainRecAdd(&add);
    const std::vector<std::string> now = Whole(twtest::ReadFile(domain_path), kDomainRec);
    FUZZ_CHECK(twtest::ReadFile(domain_path).size() == now.size() * kDomainRec);  // a torn tail is cut
    if (domains.size() >= DOMAIN_TABLE_MAX) {
        FUZZ_CHECK(rc == -1 && now == domains);
        return 0;
    }
    if (rc == 1) {
        FUZZ_CHECK(had && now == domains);
        return 0;
    }
    size_t at = 0;
    FUZZ_CHECK(rc == 0 && OneInserted(domains, now, &at) && Name(now[at], 0) == kNew);
    if (sorted) FUZZ_CHECK(!had && WritersForm(now));
    FUZZ_CHECK(DomainRecDel(kNew) == 0);
    if (!had) FUZZ_CHECK(twtest::ReadFile(domain_path) == std::string(domains_in, 0, domains.size() * kDomainRec));
    return 0;
}
