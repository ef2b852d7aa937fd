// The host table (root "/etc/HostTable"): 128-byte records sorted by host
// name, at most HOST_TABLE_MAX, each naming the domain a web host serves.
// Loading, the lookups (host to domain, domain to host), the locked changes,
// and the lookup the CGI site check uses for redirect targets.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "domains/domain_format.h"
#include "domains/domain_name.h"
#include "domains/record_file.h"
#include "foundation/storage_layout.h"

namespace tw::domains {

namespace {

bool TablePath(char (&out)[TW_PATH_MAX]) { return RootFile(layout::kHostTable, out); }

// The site check's lookup: a host of this installation is one whose host
// record and domain record both exist.
int SiteHost(const char *host) {
    Name domain;
    return HostToDomain(host, domain, nullptr) == 0 ? 1 : 0;
}

}  // namespace

}  // namespace tw::domains

namespace dm = tw::domains;

extern "C" {

int HostTableLoad(HostRecord **records) {
    return dm::LoadTable(tw::layout::kHostTable, HOST_REC_SIZE, dm::DecodeHostRec, records);
}

void HostTableClose(HostRecord *records) { free(records); }

int HostCompare(const void *a, const void *b) {
    return strncasecmp(static_cast<const char *>(a), static_cast<const char *>(b), DOMAIN_NAME_SIZE);
}

int HostRecAdd(const HostRecord *record) {
    HostRecord rec{};
    if (!record || !dm::NormalizeName(record->host, rec.host) || !dm::NormalizeName(record->domain, rec.domain))
        return -1;
    uint8_t bytes[HOST_REC_SIZE];
    dm::EncodeHostRec(rec, bytes);
    char path[TW_PATH_MAX];
    if (!dm::TablePath(path)) return -1;
    return dm::InsertSorted(path, HOST_REC_SIZE, HOST_TABLE_MAX, bytes);
}

int HostRecDel(const char *host) {
    dm::Name name;
    char path[TW_PATH_MAX];
    if (!dm::NormalizeName(host, name) || !dm::TablePath(path)) return -1;
    return dm::DeleteByName(path, HOST_REC_SIZE, name);
}

int HostRecClean(const char *domain) {
    dm::Name name;
    char path[TW_PATH_MAX];
    if (!dm::NormalizeName(domain, name) || !dm::TablePath(path)) return -1;
    int removed = dm::RemoveRecords(path, HOST_REC_SIZE, false, [&](const uint8_t *rec) {
        return strncmp(reinterpret_cast<const char *>(rec + offsetof(dm::HostRecLayout, domain)), name,
                       DOMAIN_NAME_SIZE) == 0;
    });
    return removed < 0 ? -1 : 0;
}

int HostRecFind(const char *host, char *domain_out) {
    dm::Name name;
    char path[TW_PATH_MAX];
    if (!domain_out || !dm::NormalizeName(host, name) || !dm::TablePath(path)) return -1;
    // Under the writer's lock, creating an empty table when there is none,
    // so that a lookup waits for a change in progress.
    dm::RecordWriter w;
    if (!w.Open(path, HOST_REC_SIZE, true)) return -1;
    const dm::Records &r = w.records();
    for (size_t i = 0; i < r.count; ++i) {
        HostRecord rec;
        dm::DecodeHostRec(r.at(i), rec);
        if (strcmp(rec.host, name) == 0) {
            strcpy(domain_out, rec.domain);
            return 0;
        }
    }
    return -1;
}

int HostToDomain(const char *host, char *domain_out, char *primary_host_out) {
    HostRecord key{};
    if (!domain_out || !host) return -1;
    // A name that cannot be in the table is simply not there.
    if (!dm::NormalizeName(host, key.host)) return 1;
    HostRecord *table = nullptr;
    int count = HostTableLoad(&table);
    if (count <= 0) return -1;
    const auto *hit = static_cast<const HostRecord *>(
        bsearch(&key, table, static_cast<size_t>(count), sizeof *table, HostCompare));
    dm::Name domain = "";
    if (hit) strcpy(domain, hit->domain);
    HostTableClose(table);
    if (!hit) return 1;
    DomainRecord rec;
    int rc = DomainRecFind(domain, &rec);
    if (rc != 0) return rc;
    strcpy(domain_out, rec.domain);
    if (primary_host_out) strcpy(primary_host_out, rec.host);
    return 0;
}

int DomainToHost(const char *domain, char *host_out) {
    dm::Name name;
    if (!host_out || !dm::NormalizeName(domain, name)) return -1;
    HostRecord *table = nullptr;
    int count = HostTableLoad(&table);
    int found = -1;
    for (int i = 0; i < count; ++i)
        if (strcasecmp(table[i].domain, name) == 0) found = i;
    if (found >= 0) strcpy(host_out, table[found].host);
    HostTableClose(table);
    return found >= 0 ? 0 : -1;
}

void TW_DomainsRegisterHostTable(void) { MCGI_SiteHostTableSet(dm::SiteHost); }

}  // extern "C"
