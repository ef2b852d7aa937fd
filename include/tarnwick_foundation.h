/*
 * Tarnwick foundation: installation root, host services (logging, files,
 * locks, strings, encodings, IP rules), the shared system configuration,
 * the storage layout of user and domain directories, and the per-process
 * context. Every other subsystem builds on these calls.
 *
 * All functions are plain C; none of them throws.
 */
#ifndef TARNWICK_FOUNDATION_H
#define TARNWICK_FOUNDATION_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "tarnwick_api.h"

#ifdef __cplusplus
extern "C" {
#endif
TW_API_BEGIN

/* ------------------------------------------------------------------------
 * Installation root
 *
 * Every fixed path is built from one root: "/webmail" by default, the value
 * of TARNWICK_ROOT when set. The shared-memory key is 898989 by default,
 * TARNWICK_SHM_KEY when set. Both are read once per process.
 * ---------------------------------------------------------------------- */
#define TW_DEFAULT_ROOT "/webmail"
#define TW_DEFAULT_SHM_KEY 898989

const char *TW_Root(void);
int TW_ShmKey(void);
/* Writes root + "/" + rel into out; returns the length, or -1 when it does
 * not fit (out is then empty). */
int TW_Path(char *out, size_t size, const char *rel);
/* root + "/log/error.log", a process-wide constant text. */
const char *TW_ErrorLog(void);
/* Re-reads TARNWICK_ROOT and TARNWICK_SHM_KEY (for test programs that give
 * each case its own root). */
void TW_RootReload(void);

/* Fills buf with len bytes from the kernel's random source; 0 or -1. */
int TW_Random(void *buf, size_t len);

/* Replaces the file at path with data: temporary file in the same
 * directory, full write, fsync, rename, fsync of the directory. An existing
 * file passes on its owner and permission bits (never set-ID or sticky
 * bits); mode applies to a new file. On a failure before the rename the old
 * file stays and the temporary file is removed; -1 on any failure (also a
 * failed directory sync after the rename), 0 on success. */
int TW_FileRewrite(const char *path, const void *data, size_t len, mode_t mode);

/* ------------------------------------------------------------------------
 * Logging
 * ---------------------------------------------------------------------- */
/* Appends one line (time stamp, process id, text) to the log; the format
 * carries no line ending. Control bytes of the text are replaced. */
int LOG_FileLine(const char *path, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* Appends the formatted text as it stands (formats end in "\n"); control
 * bytes other than the final line feed and tabs are replaced. */
int LOG_FileStr(const char *path, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* ------------------------------------------------------------------------
 * Files
 * ---------------------------------------------------------------------- */
#define MFILE_LOCK_SH 1
#define MFILE_LOCK_EX 2
#define MFILE_LOCK_UN 8
/* Added to 1 or 2: fail at once with EWOULDBLOCK instead of waiting while
 * another process holds a conflicting lock. */
#define MFILE_LOCK_NB 4

/* Advisory whole-file lock owned by the process; blocking. Nested holds
 * through any descriptor of the same file never downgrade or release the
 * outer hold; the kernel lock goes when the last hold is released. An
 * upgrade from shared to exclusive keeps the shared lock until the
 * exclusive one is granted. 0 on success, -1 on failure: EBADF when an
 * exclusive lock is asked through a read-only descriptor, ENOLCK when a
 * shared hold cannot be converted (the shared hold stays). */
int MFILE_Lock(int fd, int op);

/* Whole file into a new zero-terminated buffer (caller frees). *len is the
 * byte count, 0 for an empty file, negative on failure (no buffer then). */
int MFILE_Read(const char *path, char **buf, int *len, int mode);

/* A file as an array of size-byte records indexed from 0. RecNum gives the
 * count; the others give 0. All give -1 on failure (a missing file too,
 * except that RecAdd creates it with 0600). RecPut only overwrites. RecDel
 * moves the later records up through a crash-safe rewrite. */
int MFILE_RecNum(const char *path, int size);
int MFILE_RecGet(const char *path, void *buf, int size, int index);
int MFILE_RecPut(const char *path, const void *rec, int size, int index);
int MFILE_RecAdd(const char *path, const void *recs, int count, int size);
int MFILE_RecDel(const char *path, int size, int index, int reserved1, int reserved2);

/* A new name of len characters (10), prefixed, not yet present in dir; out
 * needs strlen(prefix) + len + 1 bytes. 0 or -1. The file is not created:
 * the caller claims the name with O_CREAT|O_EXCL and asks again on EEXIST. */
int MFILE_StampName(const char *dir, const char *prefix, int len, char *out);
int MFILE_Copy(const char *src, const char *dst, int flags, int mode);
int MFILE_DirRemove(const char *path);

/* One row of a configuration table; a row with a null key ends it.
 * kind 1 is text (dest is a char buffer of size bytes; longer values are
 * cut), kind 0 is an int32_t. */
typedef struct MFILE_CONF_ENTRY {
    const char *key;
    void *dest;
    int kind;
    int count;
    int size;
} MFILE_CONF_ENTRY;
#define MFILE_CONF_TEXT 1
#define MFILE_CONF_INT 0

int MFILE_ConfParse(MFILE_CONF_ENTRY *table, const char *path);
int MFILE_ConfParse2(MFILE_CONF_ENTRY *table, const char *path, int flags);

/* Whole file as zero-terminated text from a per-process cache revalidated
 * by device, inode, size and modification time. The text belongs to the
 * cache; the caller does not free it. */
int MSHM_FileRead(const char *path, char **text, int *len, int mode);

/* ------------------------------------------------------------------------
 * Memory streams
 * ---------------------------------------------------------------------- */
typedef struct MEM_FP {
    const char *buf;
    size_t len;
    size_t pos;
} MEM_FP;

void MEM_FPInit(MEM_FP *fp, const char *buf, size_t len);
/* Like fgets: the next line (with its line feed) cut to size - 1 bytes;
 * null at the end of the buffer. */
char *MEM_FPGets(char *line, int size, MEM_FP *fp);

typedef struct MEM_WFP MEM_WFP;
MEM_WFP *MEM_WFPOpen(void);
int MEM_WFPPrintf(MEM_WFP *fp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int MEM_WFPWrite(MEM_WFP *fp, const void *data, size_t len);
/* Ends the stream and hands over its zero-terminated buffer (caller frees);
 * *len (when given) receives the byte count. */
char *MEM_WFPClose(MEM_WFP *fp, size_t *len);

/* ------------------------------------------------------------------------
 * Strings
 * ---------------------------------------------------------------------- */
char *MSTR_Copy(char *dst, size_t size, const char *src);
char *MSTR_NCopy(char *dst, size_t size, const char *src, size_t n);
/* dst null: lower-case text in place; otherwise a lower-case copy into dst
 * (which must hold strlen(text) + 1 bytes). Returns the lower-cased text. */
char *MSTR_ToLower(char *text, char *dst);
int MSTR_Cmp(const char *a, const char *b);
int MSTR_CaseCmp(const char *a, const char *b);
char *MSTR_LocStr(const char *haystack, const char *needle);
/* Shell pattern match, 0 on match; flags 1 ignores letter case. */
int MSTR_fnmatch(const char *pattern, const char *string, int flags);

/* The text before / after the last "@" (the whole address / "" without
 * one); its length, or -1 with buf emptied when it does not fit in size. */
int MEML_IDGet(const char *address, char *buf, int size, int flags);
int MEML_DomainGet(const char *address, char *buf, int size, int flags);

/* ------------------------------------------------------------------------
 * Encodings
 * ---------------------------------------------------------------------- */
/* Standard Base64 of len bytes into out (zero-terminated); the length
 * written, or -1 when out (size bytes) is too small. */
int MTX_Base64Enc(const void *src, size_t len, char *out, size_t size);
/* Decodes Base64 text of len bytes; the decoded length, or -1 on malformed
 * input or when out is too small. */
int MTX_Base64Dec(const char *src, size_t len, void *out, size_t size);
/* Quoted-printable and CR LF decoding in place; the new length. */
int MTX_QPDec(char *text);
int MTX_Dos2Unix(char *text);
/* Printable (32 lower-case hex digits) MD5 digest into out (33 bytes). */
char *MD5Data(const void *data, size_t len, char *out, int mode);
/* n characters of value, six bits at a time from the low end, in the crypt
 * alphabet "./0-9A-Za-z". out is not terminated. */
void to64(char *out, unsigned long value, int n);

/* Non-zero when the address (dotted IPv4 or IPv6 text) matches a token of
 * the rule list (split at commas and blanks). IPv4 tokens: "a.b.c.d",
 * "a.b.c.d/n", "a.b.*", "a.b.c.d-e.f.g.h"; IPv6 tokens: "2001:db8::1",
 * "2001:db8::/32", "x::1-x::ff"; "*" matches every address. An address
 * matches tokens of its own family only; an IPv4-mapped IPv6 address counts
 * as the IPv4 address it carries. */
int MNET_IPFRuleMatch(const char *address, const char *rule);

/* ------------------------------------------------------------------------
 * System configuration (shared-memory segment)
 * ---------------------------------------------------------------------- */
typedef struct LevelRecord {
    int32_t priv;
    int32_t quota;
    int32_t mailsize;
    int32_t out_mailsize;
    int32_t attachsize;
} LevelRecord;

typedef struct IniRecord {
    int32_t loaded;
    char COMPANYMSG[256];
    char HTML_COMPANYMSG[256];
    char MYHOSTNAME[128];
    char MYDOMAIN[128];
    char COOKIEDOMAIN[128];
    char UDBSRV[128];
    char INFOSRV[128];
    char DEFAULT_COUNTRY[16];
    char DEFAULT_LANGUAGE[16];
    char DEFAULT_CHARSET_ENC[16];
    char DEFAULT_CHARSET_WEB[16];
    int32_t DEFAULT_CHARSET_IS8BIT;
    int32_t COOKIE_KEEPTIME;
    int32_t MAX_FOLDER;
    int32_t MAX_ADDRESS;
    int32_t MAXFILTER;
    int32_t MAXPOP3;
    int32_t ATACHMAXFILE;
    int32_t MAX_RCPT;
    LevelRecord levels[6];
    char PREFERENCE_DEFAULT[64];
    char LOGINSRV[128];
    char SERVER_TMPROOT[116];
    int32_t LOGIN_CHECK_TIME;
    int32_t LOGIN_RETRY_TIMES;
    int32_t LOGIN_LOCK_TIME;
    char SERVER_TIMEZONE[12];
    int32_t WEB_MULTI_LOGIN;
    int32_t MODULE_MAPS;
} IniRecord;

extern IniRecord *GINI;

/* 1 already attached or loaded by this call; 0 attached, loaded by another
 * process (or the parse failed); -1 cannot create, attach or trust the
 * segment. */
int StartIni(void);
/* Re-reads tarnwick.conf into the attached segment: 1 reloaded; 0 the file
 * could not be parsed (the segment stays as it was); -1 not attached, the
 * segment cannot be made writable (not its owner), or the lock that keeps
 * loaders apart cannot be taken. */
int ReloadIni(void);
/* Detaches; 1 when done or not attached, -1 when the detach fails. */
int CloseIni(void);

char *lang_env(const char *language, const char *key);
char *lang_env_cal(const char *language, const char *key);
char *lang_env_real(int mode, const char *language, const char *key);
char *file_env(const char *path, const char *key);

/* 0 when language is a bare language code (1 to 63 letters, digits and
 * "-") that may name a file or directory; -1 otherwise. */
int TW_LanguageCheck(const char *language);

/* The current user's preference language, or null/empty when none. The
 * personal subsystem provides it; lang_env with a null language asks it
 * when it is linked in. */
const char *TW_PreferenceLanguage(void);

/* ------------------------------------------------------------------------
 * Storage layout
 *
 * Output buffers named "out" hold at least TW_PATH_MAX bytes.
 * ---------------------------------------------------------------------- */
#define TW_PATH_MAX 512

/* The one path-safety check for user IDs and domains. A user ID splits at
 * its last "@" (without one, the domain is MYDOMAIN); 0 when both parts are
 * safe to name a directory and the ID fits the fields that store it (name
 * at most 63 bytes, name@domain at most 127; a domain alone at most 255),
 * -1 when refused. Every function that turns a user ID or domain into a
 * path applies it. */
int TW_UserIDCheck(const char *uid);
int TW_DomainCheck(const char *domain);

/* The bucket hash of a non-empty string. Bytes count as signed, so a name
 * with bytes above 0x7F can hash to a negative value; bucket directories
 * take the low bits. */
int TW_BucketHash(const char *s);

/* The home directory of a user ID (static 512-byte buffer, no trailing
 * "/"); creates nothing. Empty when the ID is refused by TW_UserIDCheck
 * (callers read that as "no such user"). */
char *user_home(const char *uid);
/* The domain directory into out; 0, or -1 with out empty when the domain is
 * refused. Creates nothing. */
int GetDomainDir(const char *domain, char *out);
/* Splits at the last "@" into user_out and domain_out (256 bytes each);
 * -1 without "@" or when a part is longer than 255 bytes, the outputs then
 * untouched. Applies no other check: it makes no path. */
int GetIDDomain(const char *uid, char *user_out, char *domain_out);
/* Create the domain directory (with "grp") or the user home inside an
 * existing domain directory, mode 0700; out (or null) receives the "grp"
 * path or the home. 0 or -1. */
int MakeDomainDir(const char *domain, char *out);
int MakeUserHome(const char *uid, char *out);
/* domain directory (or root "/public" for a null or empty domain) + "/" +
 * rel into out; with create 1 the directories before the last component
 * are made (mode 0770). The length written, or -1 (out empty) when the
 * domain is refused or rel has a ".." component. */
int GetPublicPath(const char *domain, const char *rel, char *out, int create);
/* The download-store directory of a file (static buffer), both levels
 * created; root null means root "/httpd/data/filedownload". */
char *filename2path_2level_64_64(const char *name, const char *root);
char *GetUserHomeSrv(void);
int isMultiDomain(void);
int isMultiServer(void);
int prog_name_set(const char *name);
int prog_name_reset(void);
void prog_name_get(void);
void ProgTypeSet(int type);
int ProgTypeGet(void);

/* ------------------------------------------------------------------------
 * Process context
 * ---------------------------------------------------------------------- */
typedef struct SessionContext {
    char req_host[128];
    char req_host_noport[128];
    char user_addr[512];
    char user_id[256];
    char login_addr[512];
    char form_dir[256];
    int32_t crumb;
    int32_t init_random;
    char sess_key[256];
    char my_hostname[128];
    char my_domain[128];
    char cookie_domain[128];
    char url_key[16];
    char user_agent[128];
    char proto[16];
    int32_t ulevel;
    int32_t level_extra;
} SessionContext;

extern SessionContext session;

/* Attaches the configuration and resets the context; ends the process with
 * status 2000 when the configuration cannot be attached. */
void session_init(void);

/* Sets session.form_dir to the form directory of language; a language that
 * is null or not a bare code (TW_LanguageCheck) falls back to the
 * configured DEFAULT_LANGUAGE. */
void TW_FormDirSet(const char *language);

/* Stable merge sort of count records of size bytes. 0 or -1 (memory). */
int MLC_MergeSort(void *base, size_t count, size_t size, int (*cmp)(const void *, const void *));

TW_API_END
#ifdef __cplusplus
}
#endif

/* The CGI services build on the foundation; programs written against the
 * foundation header alone keep seeing them. */
#include "tarnwick_cgi.h"

#endif /* TARNWICK_FOUNDATION_H */
