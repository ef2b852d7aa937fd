// Domains as a whole: creating a domain in one step (table record,
// information record, first host, undone in reverse on failure), removing
// one with its hosts, and the two look-ups by address (EmailToID, FindUser).
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include "domains/domain_name.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"

namespace dm = tw::domains;

namespace {

// AddNewDomain's result codes.
constexpr int kBadArgs = 1;
constexpr int kDomainExists = 4;
constexpr int kWriteFailed = 6;
constexpr int kHostExists = 11;
// DeleteDomain's.
constexpr int kNoDomain = 5;
constexpr int kTableFailed = 10;

}  // namespace

extern "C" {

int AddNewDomain(const DomainRecord *domain, const HostRecord *host, const DomainInfo *info) {
    if (!domain || !host || !info || !domain->host[0]) return kBadArgs;
    dm::Name name, host_domain, info_domain, host_name;
    if (!dm::NormalizeName(domain->domain, name) || !dm::NormalizeName(host->domain, host_domain) ||
        !dm::NormalizeName(info->domain, info_domain) || !dm::NormalizeName(host->host, host_name))
        return kBadArgs;
    if (strcmp(name, host_domain) != 0 || strcmp(name, info_domain) != 0) return kBadArgs;

    int rc = DomainRecAdd(domain);
    if (rc == 1) return kDomainExists;
    if (rc != 0) return kWriteFailed;
    if (DomainInfoAdd(info) != 0) {
        DomainRecDel(name);
        return kWriteFailed;
    }
    rc = HostRecAdd(host);
    if (rc != 0) {
        DomainRecDel(name);
        DomainInfoDel(name);
        return rc == 1 ? kHostExists : kWriteFailed;
    }
    return 0;
}

int DeleteDomain(const char *domain) {
    if (!domain) return kBadArgs;
    DomainRecord rec;
    if (DomainRecFind(domain, &rec) != 0) return kNoDomain;
    int rc = DomainRecDel(domain);
    if (rc == -1) return kTableFailed;
    if (rc == 1) return kNoDomain;
    HostRecClean(domain);
    return 0;
}

const char *EmailToID(const char *address) {
    const char *at = address ? strrchr(address, '@') : nullptr;
    dm::Name domain;
    if (!at || !dm::NormalizeName(at + 1, domain)) return nullptr;
    char dir[TW_PATH_MAX];
    struct stat st;
    if (GetDomainDir(domain, dir) != 0 || stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    return address;
}

int FindUser(const char *domain, const char *uid, UserInfo *user_info, PasswordRecord *password_record) {
    if (!domain || !uid || !user_info || !password_record) return 1;
    char address[TW_PATH_MAX];
    int n = snprintf(address, sizeof address, "%s@%s", uid, domain);
    // An address too long to build is no user's (user_exist would refuse it).
    if (n < 0 || static_cast<size_t>(n) >= sizeof address) return 1;
    int exists = user_exist(address);
    if (exists == 0) return 1;
    // A suspended account reads as 1 with its record filled; a short file
    // also gives 1 and is unreadable.
    int rc = ReadPass(address, password_record);
    if (rc < 0 || (rc == 1 && exists != 2)) return -1;
    if (uinfo_get(address, user_info) != 0) return 2;
    return 0;
}

}  // extern "C"
