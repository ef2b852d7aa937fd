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

/* ------------------------------------------------------------------------
 * Administrators and function privileges
 *
 * Each domain keeps a file of its administrators (200-byte records: the
 * address, a 16-bit level mask in a 32-bit word, the time added). The
 * function control list (FCL, 280-byte records) says for every
 * administration function and every level bit whether that level may use
 * it and on which domains; an administrator's virtual domain list (VDL) names
 * further domains he manages. The MAU calls combine them into the allowed
 * functions of a request, guarded by the client address list "sysadm.ip".
 * MAA and MAU messages go to root "/log/maa.log".
 * ---------------------------------------------------------------------- */
#define MAA_ADDR_SIZE 128
#define MAA_ADMIN_REC_SIZE 200
#define MAA_FCL_ID_SIZE 256
#define MAA_LEVEL_BITS 16
#define MAA_FCL_REC_SIZE 280
#define MAA_VDL_MAX 256
#define MAA_VDL_NAME_SIZE 64

/* MAA_EnvSet kinds: the administrator file's name in a domain directory
 * (default "admin"), one administrator file for every domain (default none),
 * the FCL file (default root "/etc/fcl"), the VDL directory (default root
 * "/etc/vdl"). */
#define MAA_ENV_ADMIN_FILE_NAME 1
#define MAA_ENV_ADMIN_FILE 2
#define MAA_ENV_FCL_FILE 3
#define MAA_ENV_VDL_DIR 4

/* Bits of an FCL flag byte. */
#define MAA_FCL_ENABLED 1
#define MAA_FCL_OWN_DOMAIN 2 /* on the administrator's own domain */
#define MAA_FCL_VDL 4        /* on the domains of his VDL */
#define MAA_FCL_ANY_DOMAIN 8 /* on any domain */

/* Level bits of system administrators: a grant by level with one of them
 * is checked against the global "sysadm.ip" alone. */
#define MAA_LEVEL_SYSADM 0xC000

typedef struct MAA_ADMIN_REC {
    char address[MAA_ADDR_SIZE]; /* user ID "@" domain, NUL-terminated */
    uint32_t level;              /* level mask (bits 0 to 15) */
    int32_t added;               /* seconds since the epoch */
    uint8_t reserved[64];        /* zero */
} MAA_ADMIN_REC;

typedef struct MAA_FCL_REC {
    char id[MAA_FCL_ID_SIZE];       /* function ID, compared whole */
    uint8_t flags[MAA_LEVEL_BITS];  /* flag byte i for level bit i */
    int32_t allowed;                /* in memory only: 1 allowed, 0 not */
    uint8_t reserved[4];            /* zero */
} MAA_FCL_REC;

typedef struct MAA_FCL_LIST {
    MAA_FCL_REC *recs;
    int count;
} MAA_FCL_LIST;

typedef struct MAA_VDL {
    char slots[MAA_VDL_MAX][MAA_VDL_NAME_SIZE];
    int count;
} MAA_VDL;

/* kind MAA_ENV_*; an empty value restores the default. 0, or -2 for
 * another kind, a null value or one that does not fit a path (TW_PATH_MAX). */
int MAA_EnvSet(int kind, const char *value);

/* The level of an administrator address (the domain after its last "@"; a
 * bare user ID belongs to the context's my_domain), read from the domain's
 * administrator file, comparing the address ignoring case: 0 when absent
 * (also for an address too long to be stored), -1 for a null or empty
 * address. The file comes through the process's file cache, which sees
 * every change. */
int MAA_AdmGetLevel(const char *address);
/* Appends the address with level and the current time (the file is created
 * 0600): 0; -2 when it already has a level of 1 or more; -1 when it is too
 * long, names no usable domain or the file cannot be written. */
int MAA_AdmAdd(const char *address, int level);
/* Removes the first record of the address (ignoring case): the number
 * removed (0 or 1), -1 without "@" or when the file cannot be rewritten. */
int MAA_AdmDel(const char *address);
/* Reads a domain's administrator file record by record under a shared
 * lock: Open gives a descriptor and the record count (-1 when the file
 * cannot be opened); Get gives 1 with the next record, 0 at the end, -1 on
 * a read error; Close releases lock and descriptor. */
int MAA_AdmFileOpen(const char *domain, int *count);
int MAA_AdmFileGet(int fd, MAA_ADMIN_REC *record);
int MAA_AdmFileClose(int fd);
/* Moves the records of root "/etc/DomainAdm" into the domains'
 * administrator files (old level 2 or 4 becomes 1, 1 becomes 4, others 0),
 * the configured main domain's file last, so that its existence marks a
 * finished migration: 1 when it exists already, 0 when done, -1 when the
 * old list cannot be read or a file cannot be written. A record whose
 * address its file holds already is not added again. */
int MAA_AdmFileMigrate(void);

/* The VDL of admin (a user ID, checked like any user ID that names a
 * file): at most MAA_VDL_MAX lines; a line that does not fit a slot (63
 * bytes) is skipped, never cut. 0, or -1 when the file cannot be read. */
int MAA_VDLLoad(MAA_VDL *list, const char *admin);
/* 1 when a slot equals domain exactly, else 0. */
int MAA_VDLCheck(const MAA_VDL *list, const char *domain);
/* Appends domain unless a line equals it: 0; -1 when admin or domain is
 * refused (a domain longer than 63 bytes or holding a line break) or the
 * file cannot be written. */
int MAA_VDLAddRec(const char *admin, const char *domain);
/* Rewrites the list without domain: 0, or -1. */
int MAA_VDLDelRec(const char *admin, const char *domain);

/* The FCL into list (free with MAA_FCLClose), allowed words cleared: 0;
 * -1 null list, -2 the file cannot be read, -3 no memory. */
int MAA_FCLLoad(MAA_FCL_LIST *list);
void MAA_FCLClose(MAA_FCL_LIST *list);
/* Changes of the FCL file: 0, or -1 (the ID absent, an ID that does not
 * fit, or a write failure). */
int MAA_FCLAddRec(const MAA_FCL_REC *record);
int MAA_FCLGetRec(const char *id, MAA_FCL_REC *record);
int MAA_FCLUpdateRec(const MAA_FCL_REC *record);
int MAA_FCLRemoveRec(const char *id);
/* Sets allowed on every record whose flag byte for level bit `bit` (0 to
 * 15) is enabled. */
void MAA_FCLFilter(MAA_FCL_LIST *list, int bit);

/* Compute the allowed words of list for an administrator address, or for a
 * level, on target_domain: the number of functions allowed, -1 for a null
 * list. The first grant checks the client address (REMOTE_ADDR) against
 * "sysadm.ip" of the target domain (the global one in root "/etc" when the
 * domain has none, and for grants by level with MAA_LEVEL_SYSADM bits): a
 * missing or empty list allows, an address that is not in it refuses and
 * nothing more is granted. */
int MAU_PrivilegeSet(MAA_FCL_LIST *list, const char *address, const char *target_domain);
int MAU_PrivilegeSetByLevel(MAA_FCL_LIST *list, int level, const char *target_domain);
/* Clears the allowed words, computes them for address and answers
 * MAU_FuncCheck; ...ByUID does it on a freshly loaded list (-1 when the
 * FCL cannot be loaded). */
int MAU_PrivilegeCheck(MAA_FCL_LIST *list, const char *address, const char *target_domain,
                       const char *function_id);
int MAU_PrivilegeCheckByUID(const char *address, const char *target_domain, const char *function_id);
/* 1 allowed, 0 not, -1 when no record has that ID. */
int MAU_FuncCheck(const MAA_FCL_LIST *list, const char *function_id);
/* Declares the condition "$AF" + ID of every record in the template: 1
 * allowed, 2 not. 0, or -1 for null arguments. */
struct OML_HANDLE;
int MAU_FCLSetOML(const MAA_FCL_LIST *list, struct OML_HANDLE *handle);
/* Adds the request variable of "name=value" (name 1 to 127 bytes): 0, or
 * -1 without "=" or for a refused name. */
int MAU_CGIParamAdd(const char *text);
/* Renders the form directory's "admin2/admui_func_redirect.dat" with
 * $redirect_host, $extra_param (HTML-escaped), $user_protocol and the
 * condition "$AF" + function_id true, only when redirect_host is in the host
 * table and the context's user_addr is granted the function on that host's
 * domain: 0 rendered; -1 refused (nothing written); -2 the template is
 * missing (the HTML header and "Missing system file\n" written). */
int MAU_FuncRedirect(const char *function_id, const char *redirect_host, const char *extra_param);

TW_API_END
#ifdef __cplusplus
}
#endif

#endif /* TARNWICK_DOMAINS_H */
