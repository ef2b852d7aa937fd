/*
 * Tarnwick domains: the domain table and the host table of a multi-domain
 * installation, each domain's information record, and the list of domain
 * administrators. Administration tools add and remove domains here; the
 * login code maps a request's host name to its domain.
 *
 * Names: a domain or host name is lower-cased, then must be labels of
 * letters, digits and "-" joined by "." and shorter than 64 bytes
 * (TW_DomainNameNormalize). A name that fails is refused whole, never cut to
 * fit a field (a cut name could be another domain's). An administrator's
 * user ID must be shorter than 20 bytes for the same reason.
 *
 * All functions are plain C; none of them throws. Tables and lists returned
 * to the caller are newly allocated; the ...Close calls free them.
 */
#ifndef TARNWICK_DOMAINS_H
#define TARNWICK_DOMAINS_H

#include <stddef.h>
#include <stdint.h>

#include "tarnwick_accounts.h"
#include "tarnwick_api.h"

#ifdef __cplusplus
extern "C" {
#endif
TW_API_BEGIN

#define DOMAIN_NAME_SIZE 64
#define DOMAIN_REC_SIZE 144
#define HOST_REC_SIZE 128
#define DOMAIN_INFO_SIZE 584
#define DOMAIN_ADM_REC_SIZE 92
#define DOMAIN_ADM_UID_SIZE 20
#define DOMAIN_TABLE_MAX 2048
#define HOST_TABLE_MAX 4096
/* DomainRecUpdate: replace the stored primary host name. */
#define DOMAIN_UPD_HOST 2

/* ------------------------------------------------------------------------
 * Names
 * ---------------------------------------------------------------------- */
/* Lower-cases name into out (DOMAIN_NAME_SIZE bytes) and checks it: 0 when
 * it is labels of letters, digits and "-" joined by "." and shorter than 64
 * bytes; -1 otherwise (out then empty). */
int TW_DomainNameNormalize(const char *name, char *out);

/* ------------------------------------------------------------------------
 * Domain table (root "/etc/DomainTable", mode 0600): records sorted by
 * domain name in byte order, at most DOMAIN_TABLE_MAX.
 * ---------------------------------------------------------------------- */
typedef struct DomainRecord {
    char domain[DOMAIN_NAME_SIZE]; /* lower case, NUL-terminated */
    char host[DOMAIN_NAME_SIZE];   /* the domain's primary host name */
    int32_t counters[4];           /* kept by account management; carried unchanged */
} DomainRecord;

/* Host table (root "/etc/HostTable", mode 0600): records sorted by host
 * name in byte order, at most HOST_TABLE_MAX. */
typedef struct HostRecord {
    char host[DOMAIN_NAME_SIZE];   /* lower case */
    char domain[DOMAIN_NAME_SIZE]; /* lower case */
} HostRecord;

/* The whole table, read under a shared lock, into a new array (*records;
 * null when empty). The record count; 0 for a missing or empty table, -1
 * when it cannot be read. */
int DomainTableLoad(DomainRecord **records);
void DomainTableClose(DomainRecord *records);
int HostTableLoad(HostRecord **records);
void HostTableClose(HostRecord *records);

/* Comparison of two records (or of a record and a name buffer) by their
 * first field, ignoring case; the binary searches use them. */
int DomainCompare(const void *a, const void *b);
int HostCompare(const void *a, const void *b);

/* 0 with *record filled when the domain is in the table; -1 otherwise (also
 * for a name that fails the name check). */
int DomainRecFind(const char *domain, DomainRecord *record);
/* Inserts in order (names lower-cased): 0 inserted, 1 the domain exists
 * (table unchanged), -1 a name is refused, the table cannot be written or
 * holds DOMAIN_TABLE_MAX records. */
int DomainRecAdd(const DomainRecord *record);
/* Removes the record of that domain: 0 removed, 1 absent, -1 on errors. */
int DomainRecDel(const char *domain);
/* Rewrites the stored record of record->domain; DOMAIN_UPD_HOST in flags
 * replaces its host name. The counters stay as stored. 0 (also when no
 * record matched), -1 when the table cannot be opened or written. */
int DomainRecUpdate(const DomainRecord *record, int flags);

/* Inserts in order: 0 inserted, 1 the host exists, -1 a name is refused,
 * the table cannot be written or holds HOST_TABLE_MAX records. */
int HostRecAdd(const HostRecord *record);
/* Removes the record of that host: 0 removed, 1 absent, -1 on errors. */
int HostRecDel(const char *host);
/* Removes every host record of domain: 0, or -1 on errors. */
int HostRecClean(const char *domain);
/* Copies the domain of host into domain_out (DOMAIN_NAME_SIZE bytes): 0
 * found, -1 otherwise. Creates an empty table when there is none. */
int HostRecFind(const char *host, char *domain_out);
/* The domain of a host (ignoring case) into domain_out and, when
 * primary_host_out is not null, the domain's primary host (both
 * DOMAIN_NAME_SIZE bytes). 0 found; 1 the host is not in the table; -1 the
 * host table is missing or empty, or the host's domain is not in the
 * domain table. */
int HostToDomain(const char *host, char *domain_out, char *primary_host_out);
/* The host name of the last host record of domain (table order) into
 * host_out (DOMAIN_NAME_SIZE bytes): 0, or -1 when it has none. */
int DomainToHost(const char *domain, char *host_out);

/* Registers the host table with the CGI site check (MCGI_SiteHostTableSet):
 * afterwards a host whose host record and domain record exist counts as one
 * of this installation's hosts for redirects. A request set-up calls it
 * once; calling it again changes nothing. */
void TW_DomainsRegisterHostTable(void);

/* ------------------------------------------------------------------------
 * Domain information (".DomainInfo" in the domain directory, 584 bytes)
 * ---------------------------------------------------------------------- */
typedef struct DomainInfo {
    char domain[DOMAIN_NAME_SIZE]; /* lower case */
    uint8_t admin1[256];           /* owned by the administration tools */
    int32_t created;               /* creation time, seconds since the epoch */
    uint8_t admin2[260];           /* owned by the administration tools */
} DomainInfo;

/* The domain's ".DomainInfo" path into path_out (TW_PATH_MAX bytes): 0, or
 * -1 when the name is refused. */
int GetDomainInfoFile(const char *domain, char *path_out);
/* Creates the domain directory and writes the record with the creation
 * time stamped now: 0, or -1 (refused name, the file cannot be written). */
int DomainInfoAdd(const DomainInfo *record);
/* 0 with *record filled from all 584 bytes; -1 otherwise. */
int DomainInfoGet(const char *domain, DomainInfo *record);
/* Rewrites the record of an existing file, keeping its stored creation
 * time: 0, or -1. */
int DomainInfoUpdate(const DomainInfo *record);
/* Removes the file: 0 removed, 1 it did not exist, -1 on errors. */
int DomainInfoDel(const char *domain);

/* ------------------------------------------------------------------------
 * Domain administrators (root "/etc/DomainAdm", mode 0600): records in the
 * order they were added. A missing file is an empty list.
 * ---------------------------------------------------------------------- */
typedef struct DomainAdmRecord {
    char domain[DOMAIN_NAME_SIZE];  /* lower case */
    char uid[DOMAIN_ADM_UID_SIZE];  /* the administrator's user ID */
    int32_t level;
    int32_t added;                  /* seconds since the epoch */
} DomainAdmRecord;

/* 1 when uid already administers domain (non-zero level), 0 when added,
 * -1 for null arguments, a refused name or a write failure. */
int AddDomainAdm(const char *domain, const char *uid, int level);
/* The level of "uid@domain" (split at the last "@"; the domain ignoring
 * case, the user ID exactly), 0 when not an administrator, -1 without "@"
 * or when the list cannot be read. */
int VerifyAdm(const char *address);
/* Removes the first record of domain and uid, or with a null uid every
 * record of domain; the number removed, or -1. */
int DelDomainAdm(const char *domain, const char *uid);

/* ------------------------------------------------------------------------
 * Domains as a whole
 * ---------------------------------------------------------------------- */
/* Domain record, information record and first host in one step, undone on
 * failure: 0; 1 a name is empty or refused, or the records name different
 * domains; 4 the domain exists; 6 a write failed; 11 the host exists. */
int AddNewDomain(const DomainRecord *domain, const HostRecord *host, const DomainInfo *info);
/* Removes the domain record and its hosts: 0; 1 null name; 5 not in the
 * table; 10 the table cannot be written. */
int DeleteDomain(const char *domain);
/* address itself when its domain (after the last "@") has a directory;
 * null otherwise. */
const char *EmailToID(const char *address);
/* Reads "uid@domain": 0 with both records filled (free user_info with
 * uinfo_free); 1 no such user; -1 the password record cannot be read; 2
 * the user information cannot be read. */
int FindUser(const char *domain, const char *uid, UserInfo *user_info, PasswordRecord *password_record);

TW_API_END
#ifdef __cplusplus
}
#endif

#endif /* TARNWICK_DOMAINS_H */
