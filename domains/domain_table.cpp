// The domain table (root "/etc/DomainTable"): 144-byte records sorted by
// domain name, at most DOMAIN_TABLE_MAX. Loading, the binary-search lookup,
// and the locked changes: insert in order, delete, update of the primary
// host (record_file.h does the locking and the rewrite).
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "domains/domain_format.h"
#include "domains/domain_name.h"
#include "domains/record_file.h"
#include "foundation/storage_layout.h"

namespace tw::domains {

namespace {

bool TablePath(char (&out)[TW_PATH_MAX]) { return RootFile(layout::kDomainTable, out); }

}  // namespace

}  // namespace tw::domains

namespace dm = tw::domains;

extern "C" {

int DomainTableLoad(DomainRecord **records) {
    return dm::LoadTable(tw::layout::kDomainTable, DOMAIN_REC_SIZE, dm::DecodeDomainRec, records);
}

void DomainTableClose(DomainRecord *records) { free(records); }

int DomainCompare(const void *a, const void *b) {
    return strncasecmp(static_cast<const char *>(a), static_cast<const char *>(b), DOMAIN_NAME_SIZE);
}

int DomainRecFind(const char *domain, DomainRecord *record) {
    DomainRecord key{};
    if (!record || !dm::NormalizeName(domain, key.domain)) return -1;
    DomainRecord *table = nullptr;
    int count = DomainTableLoad(&table);
    if (count <= 0) return -1;
    const void *hit = bsearch(&key, table, static_cast<size_t>(count), sizeof *table, DomainCompare);
    if (hit) memcpy(record, hit, sizeof *record);
    DomainTableClose(table);
    return hit ? 0 : -1;
}

int DomainRecAdd(const DomainRecord *record) {
    if (!record) return -1;
    DomainRecord rec = *record;
    // The primary host may be left empty; a given one must be a valid name.
    if (!dm::NormalizeName(record->domain, rec.domain)) return -1;
    if (record->host[0] && !dm::NormalizeName(record->host, rec.host)) return -1;
    uint8_t bytes[DOMAIN_REC_SIZE];
    dm::EncodeDomainRec(rec, bytes);
    char path[TW_PATH_MAX];
    if (!dm::TablePath(path)) return -1;
    return dm::InsertSorted(path, DOMAIN_REC_SIZE, DOMAIN_TABLE_MAX, bytes);
}

int DomainRecDel(const char *domain) {
    dm::Name name;
    char path[TW_PATH_MAX];
    if (!dm::NormalizeName(domain, name) || !dm::TablePath(path)) return -1;
    return dm::DeleteByName(path, DOMAIN_REC_SIZE, name);
}

int DomainRecUpdate(const DomainRecord *record, int flags) {
    dm::Name name, host = "";
    if (!record || !dm::NormalizeName(record->domain, name)) return -1;
    if ((flags & DOMAIN_UPD_HOST) && !dm::NormalizeName(record->host, host)) return -1;
    char path[TW_PATH_MAX];
    if (!dm::TablePath(path)) return -1;
    dm::RecordWriter w;
    if (!w.Open(path, DOMAIN_REC_SIZE, false)) return -1;
    const dm::Records &r = w.records();
    for (size_t i = 0; i < r.count; ++i) {
        DomainRecord stored;
        dm::DecodeDomainRec(r.at(i), stored);
        if (strcmp(stored.domain, name) != 0) continue;
        // The other flag bits belong to account management, which keeps the
        // counters itself: only the host is changed here.
        if (!(flags & DOMAIN_UPD_HOST)) return 0;
        strcpy(stored.host, host);
        std::unique_ptr<uint8_t, tw::FreeDeleter> copy(static_cast<uint8_t *>(malloc(r.count * DOMAIN_REC_SIZE)));
        if (!copy) return -1;
        memcpy(copy.get(), r.at(0), r.count * DOMAIN_REC_SIZE);
        dm::EncodeDomainRec(stored, copy.get() + i * DOMAIN_REC_SIZE);
        return w.Replace(copy.get(), r.count) ? 0 : -1;
    }
    return 0;
}

}  // extern "C"
