/*
 * Tarnwick accounts: user IDs and existence, the password file and password
 * hashing, and the user-information records (.userinfo and the domain's
 * USER.DB). Organised by family; later families of the accounts subsystem
 * (password policy, flags and levels, account lifecycle, quota) add their
 * sections here.
 *
 * All functions are plain C; none of them throws. Functions that take a
 * user ID refuse an ID that could leave the user tree (TW_UserIDCheck) and
 * then answer as for an account that does not exist.
 */
#ifndef TARNWICK_ACCOUNTS_H
#define TARNWICK_ACCOUNTS_H

#include <stddef.h>
#include <stdint.h>

#include "tarnwick_api.h"

#ifdef __cplusplus
extern "C" {
#endif
TW_API_BEGIN

/* ------------------------------------------------------------------------
 * User IDs and existence
 * ---------------------------------------------------------------------- */
/* 0 when the ID is acceptable (path-safe as a whole, and its name passes
 * the character rules and the USERID_PATTERN of roduva.conf), -1 otherwise. */
int MUSER_ValidIDChk(const char *uid);
/* Lower-case "name@domain" (a bare name takes domain, else MYDOMAIN) into
 * out, at most size - 2 characters; 0, or -1 for a null ID or output or a
 * size below 1. */
int MUSER_IDNormalize(const char *uid, const char *domain, char *out, int size);
/* The same into a 512-byte buffer of the unit (valid until the next call);
 * null for a null or empty ID. */
char *MUSER_IDNormalizedGet(const char *uid, const char *domain);
/* 0 no such account, 1 it exists, 2 it exists and is suspended. */
int user_exist(const char *uid);
/* 1 with MYHOSTNAME copied into out (128 bytes) when the user exists; 0
 * otherwise, out untouched. */
int user_homesrv(const char *uid, char *out);

/* ------------------------------------------------------------------------
 * Password file (".passwd" in the user's home, exactly 76 bytes)
 * ---------------------------------------------------------------------- */
#define PASSWD_RECORD_SIZE 76
#define PASSWD_CRYPTED_SIZE 64
#define USER_FLAG_NEVER_EXPIRE 0x01
#define USER_FLAG_MUST_CHANGE 0x02

/* In-memory form; the file holds the same bytes, extra_quota little-endian. */
typedef struct PasswordRecord {
    char crypted[PASSWD_CRYPTED_SIZE]; /* hash, NUL-padded; "" never matches */
    uint32_t extra_quota;              /* quota supplement */
    uint8_t level;                     /* service level 0..5 */
    uint8_t reserved1[2];
    uint8_t flags;                     /* USER_FLAG_* bits */
    uint8_t reserved2[4];
} PasswordRecord;

/* 0 with rec filled; -1 when the file cannot be opened or read (errno kept:
 * ENOENT means no such account); 1 when the file is short or the account is
 * suspended (rec holds what was read). Served from a per-process cache for
 * 60 seconds after a read. */
int ReadPass(const char *uid, PasswordRecord *rec);
/* Rewrites the file in place; 0, or -1 unless all 76 bytes were written and
 * the file closed. Keeps the file's permissions (and the suspension mark). */
int WritePass(const char *uid, const PasswordRecord *rec);
/* Sets the access and modification times to now (last login); 0 or -1. */
int TouchPass(const char *uid);
/* New record with a fresh hash of passwd; written in place (CreatePass) or
 * replacing the file (UpdatePass). -1 when the hash cannot be made. */
int CreatePass(const char *uid, const char *passwd, uint32_t extra_quota, uint8_t level);
int UpdatePass(const char *uid, const char *passwd, uint32_t extra_quota, uint8_t level);
/* Replaces the file with rec through a temporary file and rename; 0 or -1. */
int UpdatePass2(const char *uid, const PasswordRecord *rec);

/* ------------------------------------------------------------------------
 * Password hashing
 *
 * Returned hashes live in storage of the hashing code, valid until the next
 * hashing call.
 * ---------------------------------------------------------------------- */
/* Hash of a new password in the configured method (PASSWD_CRYPT_METHOD of
 * roduva.conf: "sha256" gives SHA-256-crypt, anything else MD5-crypt); ""
 * for a null or empty password; null when hashing fails. */
const char *EncryptPass(const char *passwd);
/* MD5-crypt hash of a new password; "" for null or empty, null on failure. */
const char *EncryptPassOrig(const char *passwd);
/* 1 when new hashes are SHA-256-crypt, 0 for MD5-crypt. */
int s_GetShaDefMethod(void);
/* 1 when passwd hashes to exactly crypted, 0 otherwise (uid unused). */
int password_compare(const char *uid, const char *passwd, const char *crypted);
/* Hash of key under setting: "$5$"/"$6$" SHA-crypt, else the platform's DES
 * or MD5-crypt. Null when no hash can be computed. */
const char *passwd_crypt(const char *key, const char *setting);
const char *sha256_crypt(const char *key, const char *setting);
const char *sha512_crypt(const char *key, const char *setting);
/* 1 when hash is a SHA-crypt hash whose salt ends in "$"; out (size > 0)
 * is cleared first and receives the setting, at most size - 1 characters. */
int is_sha_crypted_string(const char *hash, char *out, int size);

/* ------------------------------------------------------------------------
 * User information (".userinfo" in the home, entries of the domain's
 * USER.DB)
 * ---------------------------------------------------------------------- */
/* Strings are separately allocated (null when absent) and freed by
 * uinfo_free. */
typedef struct UserInfo {
    int index; /* 1-based slot in USER.DB; 0 or less when unknown */
    char *uid;
    char *name;
    char *lname;
    char *gender;
    char *email;
    char *occ;
    char *country;
    char *city;
    char *blood;
    char *url;
    char *photo;
    char *address;
    char *company;
    char *home_tel;
    char *office_tel;
    char *fax;
    char *birthday;
    int reserved;
    int pub;
    int edu;
    long pieid;
    long icqid;
    char *home_zip;
    char *home_prefecture;
    char *home_city;
    char *home_tel2;
    char *home_fax;
    char *company_zip;
    char *company_prefecture;
    char *company_city;
    char *company_addr;
    char *company_url;
    char *company_email;
    char *company_tel2;
    char *memo; /* may hold line breaks */
    char *pager;
    char *pid;
    char *cellphone;
    char *msno;
    char *custom[8];
} UserInfo;

#define USER_DB_RECORD_SIZE 3072
#define USER_DB_PASSWD_OFFSET 2668

/* One USER.DB entry as stored: text fields NUL-padded, cut to width - 1;
 * pieid and icqid little-endian; passwd is the 76-byte password record. */
typedef struct UserDbRecord {
    char uid[64];
    char name[64];
    uint8_t gender;
    char email[128];
    char occ[32];
    char country[32];
    char city[32];
    uint8_t edu;
    uint8_t blood;
    char url[128];
    char photo[128];
    char address[128];
    char company[64];
    char home_tel[32];
    char office_tel[32];
    char fax[32];
    char birthday[16];
    uint8_t pub;
    uint8_t pieid[4];
    uint8_t icqid[4];
    char pid[32];
    char cellphone[32];
    char msno[32];
    char lname[32];
    char home_zip[16];
    char home_prefecture[128];
    char home_city[32];
    char home_tel2[32];
    char home_fax[32];
    char company_zip[16];
    char company_prefecture[128];
    char company_city[32];
    char company_tel2[32];
    char company_email[128];
    char company_addr[128];
    char company_url[128];
    char memo[256];
    char pager[16];
    char custom[8][64];
    uint8_t passwd[PASSWD_RECORD_SIZE];
    uint8_t unused[328];
} UserDbRecord;

/* Reads .userinfo into ui (cleared first); 0, or -1 when it cannot be read. */
int uinfo_get(const char *uid, UserInfo *ui);
/* Frees every string of ui (not ui itself). */
void uinfo_free(UserInfo *ui);
/* Stores ui in USER.DB and writes .userinfo; 0, or -1 when .userinfo cannot
 * be written. Sets ui->index and cuts ui->uid at its last "@" in place (the
 * string is neither freed nor replaced). */
int uinfo_store(const char *uid, UserInfo *ui);
/* Builds the USER.DB entry of ui into buf (USER_DB_RECORD_SIZE bytes; the
 * password area zero). */
void cp2AllUserInfo(const UserInfo *ui, void *buf);
/* Copies rec into the user's USER.DB entry; 0, or -1 when the entry cannot
 * be found or written. */
int updateAllUserInfoPwd(const char *uid, const PasswordRecord *rec);
/* Removes the user's entry, moving the last entry into its slot; 0, or -1
 * when USER.DB cannot be opened, is empty, or the slot is not the user's. */
int delAllUserInfo(const char *uid);

/* ------------------------------------------------------------------------
 * User flags (the flags byte of the password record)
 *
 * A null or empty user ID means the current user (session.user_addr); the
 * ID is normalised with MUSER_IDNormalize and MYDOMAIN. A record that
 * ReadPass does not give whole (missing, short or suspended) counts as
 * unreadable.
 * ---------------------------------------------------------------------- */
#define MUF_MODE_REPLACE (-1) /* the flag byte becomes bits */
#define MUF_MODE_CLEAR 0      /* bits are removed */
#define MUF_MODE_ADD 1        /* bits are added */

/* 0 with *flags set; -1 unreadable record (logged); -4 null output. *flags
 * is 0 unless the record was read. */
int MUF_UserFlagGet(const char *uid, unsigned char *flags);
/* 0; -4 mode outside -1..1; -3 unreadable record; -2 the record cannot be
 * written (both logged). */
int MUF_UserFlagSet(const char *uid, int bits, int mode);
/* 1 bit set, 0 not set, -1 unreadable record, -4 bit outside 1..128. */
int MUF_UserFlagTest(const char *uid, int bit);

/* ------------------------------------------------------------------------
 * Service levels (levels 0..5 of the configuration's LEVELS)
 * ---------------------------------------------------------------------- */
#define USER_LEVEL_MAX 5

/* The level byte of the user's password record; 1 when ReadPass is not 0. */
int ReadUserLevel(const char *uid);
/* 1 when the level's priv has any bit of mask; 0 otherwise, and 0 for a
 * level outside 0..5 or before the configuration is attached. */
int level_priv_check(int level, int mask);
/* 1 when level_priv_check succeeds; otherwise level_error() (no return). */
int level_user_check(int level, int mask);
/* Writes the permission page (form_dir "/level_error.dat" after a
 * text/html header) and exits 0; without that page writes "You don't have
 * enough permission" and exits 1. */
void level_error(void) __attribute__((noreturn));
/* That field of the level's record; 0 for a level outside 0..5. */
int level_priv_quota(int level);
int level_priv_mailsize(int level);
int level_priv_out_mailsize(int level);
int level_priv_attachsize(int level);

/* ------------------------------------------------------------------------
 * Access rules: lists of client-address rules that allow or deny
 *
 * Rule file: one rule per line, the type letter, the action letter (blanks
 * may follow), a tab, the rule, a tab, the comment; "#" starts a comment
 * line; LF or CR LF line ends.
 * ---------------------------------------------------------------------- */
#define MAR_TYPE_ALWAYS 'A'   /* considered by every check */
#define MAR_TYPE_ON_DEMAND 'D' /* considered only with MAR_FLAG_ON_DEMAND */
#define MAR_ACTION_ALLOW 'E'
#define MAR_ACTION_DENY 'D'
#define MAR_FLAG_ON_DEMAND 0x01
#define MAR_TEXT_SIZE 256

/* One rule; a list ends with a rule whose type is 0. */
typedef struct AccessRule {
    int32_t type;
    int32_t action;
    char rule[MAR_TEXT_SIZE];    /* MNET_IPFRuleMatch rule, or "all" (any case) */
    char comment[MAR_TEXT_SIZE]; /* shown to a refused client */
} AccessRule;

/* The rules of the file at path into *rules (a new zeroed list ending with
 * a type-0 rule, freed by the caller; null when the file cannot be read);
 * the number of rules, 0 for a missing or empty file or one without rules.
 * from_cache non-zero reads through the file cache (MSHM_FileRead). Lines
 * that are not rules are skipped without leaving a gap. */
int MAR_FileLoad(const char *path, AccessRule **rules, int from_cache);
/* Replaces the file with one line per rule (a new file gets mode 0600); 0,
 * or -1 when it cannot be written or a rule's text holds a tab or line
 * break (nothing is written then). */
int MAR_FileSave(const char *path, const AccessRule *rules);
/* Runs the list for address: the first considered rule that matches
 * decides, 1 allow or 0 deny, its index into *index (when given). No
 * deciding rule: 1 and -1. */
int MAR_RuleRun(const AccessRule *rules, const char *address, int flags, int *index);

/* ------------------------------------------------------------------------
 * Password policy ("passwd_policy.conf" of the domain, else of etc/) and
 * password history (".passwd_extend" in the home)
 * ---------------------------------------------------------------------- */
/* The policy file's nineteen fields, in the file's order. */
typedef struct PasswordPolicy {
    int32_t keep_history;                   /* 0..10 */
    int32_t min_len;                        /* 4..256 */
    int32_t max_len;                        /* 0, or 4..256 */
    int32_t force_change_period;            /* days; 0 never */
    int32_t force_change_period_lastmodify; /* seconds since the epoch */
    int32_t change_alert_day;
    int32_t change_at_first_login;          /* flags: 0 or 1 */
    int32_t expired_alert_only;
    int32_t recalc_after_period_changed;
    int32_t char_set_lower_alpha;
    int32_t char_set_upper_alpha;
    int32_t char_set_alpha;
    int32_t char_set_number;
    int32_t char_set_nonalphanum;
    int32_t adm_expired_report;
    int32_t adm_expired_report_value;
    int32_t user_notice_enabled;
    int32_t user_notice_before_days;
    int32_t user_notice_after_days;
} PasswordPolicy;

/* Reason bits of MPWP_ValidPasswd. */
#define MPWP_BAD_REGEXP 0x001
#define MPWP_TOO_SHORT 0x002
#define MPWP_TOO_LONG 0x004
#define MPWP_NO_LOWER 0x008
#define MPWP_NO_UPPER 0x010
#define MPWP_NO_ALPHA 0x020
#define MPWP_NO_DIGIT 0x040
#define MPWP_NO_OTHER 0x080
#define MPWP_IN_HISTORY 0x100

/* 0, or 100 for a null policy. */
int MPWP_PwdPolicyLoadDefault(PasswordPolicy *policy);
/* The domain's (null: MYDOMAIN) policy; cleared to zero first. 0; 100 null
 * policy; 103 no readable file; 101 no memory. */
int MPWP_PwdPolicyLoad(const char *domain, PasswordPolicy *policy);
/* Replaces the domain's file with the nineteen lines; 0; 100 null policy;
 * 102 the file cannot be written (logged). */
int MPWP_PwdPolicyUpdate(const char *domain, const PasswordPolicy *policy);
/* The regular-expression rules of the domain's roduva.conf: enabled, 1 when
 * every expression must match (0 for the method "or"), the number present
 * and five pointers (null when absent; valid for the next seven file_env
 * calls). 0, or 100 for a null output. */
int MPWP_LoadPolicyRegexp(const char *domain, int *enabled, int *all_must_match, int *count,
                          const char *patterns[5]);
/* 0 acceptable, -1 not (reason bits say why), 100 null password or output. */
int MPWP_ValidPasswd(const char *uid, const char *passwd, int *reason);
/* The user's last password change as used for expiry (0: not known); 0, or
 * 100 for a null or empty argument. */
int MPWP_GetUserLastModifyTime(const char *domain, const char *uid, const PasswordPolicy *policy,
                               int64_t *out);
/* Seconds left (negative when past; 2147483647 never): 0, the policy load's
 * code, or 100 for null arguments. */
int MPWP_SecsToExpire(const char *uid, int *secs);
/* 0 valid, 1 must be changed now, 2 expired, 100 null user ID. */
int MPWP_PasswdExpire(const char *uid);
/* 1 when passwd is acceptable (and, for a user, not in the history), 0
 * otherwise; the reason bits into reason when given. */
int password_syntax_ex(const char *uid, const char *passwd, int *reason);
int password_syntax(const char *passwd);

#define PWDEX_RECORD_SIZE 512
#define PWDEX_ERR_NULL (-100)
#define PWDEX_ERR_MEMORY (-99)
#define PWDEX_ERR_IO (-98)
#define PWDEX_ERR_OPEN (-97)
#define PWDEX_ERR_SHORT (-96)
#define PWDEX_ERR_MISSING (-95)
#define PWDEX_ERR_RENAME (-94)

/* One history record (512 bytes): set_time then the printable MD5 digest
 * from byte 4; the rest belongs to the writer and is kept. */
typedef struct PasswordHistoryRecord {
    uint32_t set_time;
    char digest[PWDEX_RECORD_SIZE - 4];
} PasswordHistoryRecord;

int PWDEX_GetFilepath(const char *uid, char *out, int size);
/* The 512-byte header; -95 no file, -98 short (buf cleared then). */
int PWDEX_RecordGet(const char *uid, void *buf);
/* Replaces the header of an existing file; -97, -98, -94. */
int PWDEX_RecordSet(const char *uid, const void *buf);
/* All records, newest first (free with PWDEX_ExtRecordFreeList); null and 0
 * when there are none; -99 for a file shorter than its header. */
int PWDEX_ExtRecordGetList(const char *uid, PasswordHistoryRecord **list, int *count);
void PWDEX_ExtRecordFreeList(PasswordHistoryRecord **list, int *count);
/* Record index (0 newest) into buf (cleared first); -95, -98. */
int PWDEX_ExtRecordGetAt(const char *uid, PasswordHistoryRecord *buf, int index);
/* Replaces the records, keeping the header. */
int PWDEX_ExtRecordSetList(const char *uid, const PasswordHistoryRecord *list, int count);
/* Puts rec first and keeps at most maximum (1 or more) records. */
int PWDEX_ExtRecordInsert(const char *uid, const PasswordHistoryRecord *rec, int maximum);

TW_API_END
#ifdef __cplusplus
}
#endif

#endif /* TARNWICK_ACCOUNTS_H */
