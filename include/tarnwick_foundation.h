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

/* The bucket hash of a non-empty string. */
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

/* ========================================================================
 * CGI request variables, cookies, templates and character sets
 * ====================================================================== */
#include <stdio.h>

/* ---- Request variables ------------------------------------------------
 * The request set is decoded on first use from QUERY_STRING and, for a
 * POST, from CONTENT_LENGTH bytes of standard input (url-encoded or
 * multipart/form-data). A malformed request, a body above its limit or a
 * request of more than MCGI_VARS_MAX variables is logged and gives an empty
 * set. The query string and a url-encoded body may hold MCGI_URLENCODED_MAX
 * bytes each; a multipart body the program's limit (MCGI_VarLimitSet), else
 * ATACHMAXFILE of the configuration when above 0, else
 * MCGI_BODY_MAX_DEFAULT. A name may hold several values, index 0 being the
 * first; lookups by name take constant time on average. CGI environment
 * names ("HTTP_*", "REMOTE_ADDR", ...) are never taken from the request:
 * they come from values the program appended, else from the environment. */
#define MCGI_BODY_MAX_DEFAULT (32 * 1024 * 1024)
#define MCGI_URLENCODED_MAX (1024 * 1024)
#define MCGI_VARS_MAX 10000

/* The value, or null when absent. Valid until the set is replaced. */
const char *MCGI_VarStrGet(const char *name, int index);
/* The first value as a decimal integer; def when absent or not a number. */
int MCGI_VarIntGet(const char *name, int def);
/* Add a value after the existing ones of the name. 0 or -1. */
int MCGI_VarStrAppend(const char *name, const char *value);
int MCGI_VarIntAppend(const char *name, int value);
/* Largest request body accepted (bytes), for the next decoding; a
 * url-encoded body is never allowed more than MCGI_URLENCODED_MAX. 0
 * returns to the configured limit. */
void MCGI_VarLimitSet(size_t bytes);
/* Forgets the set; the next call decodes the request again. */
void MCGI_VarReset(void);

/* Saved requests ("jobs"): files in TW_Path "tmp/jobs", mode 0600, named by
 * a random identifier of MCGI_JOB_ID_LEN letters and digits. A job records
 * the user known when it was saved (the context's user_addr, empty before
 * login) and a browser binding: a random value that MCGI_VarSaveFile also
 * sends in the HttpOnly cookie MCGI_JOB_COOKIE (path "/", the context's
 * cookie domain, ending with the browser session; a browser that already
 * has a well-formed one keeps it). It never holds "PASSWD", "TOKEN" or
 * "CaptAns". A request whose job text would exceed MCGI_JOB_MAX bytes is
 * not saved; jobs older than a day are removed when a job is saved.
 * MCGI_VarSaveFile returns the identifier in a process-wide buffer, or null
 * (also when the response header has already been ended, since the cookie
 * could no longer be sent). */
#define MCGI_JOB_ID_LEN 24
#define MCGI_JOB_COOKIE "job_bind"
#define MCGI_JOB_MAX (1024 * 1024)
const char *MCGI_VarSaveFile(int mode);
/* Resumes job job_id for the logged-in user: the saved request replaces the
 * request set and the file is removed (0) only when the request's
 * MCGI_JOB_COOKIE equals the job's binding (compared in constant time) and,
 * when the job recorded a user, user is that user (ignoring case).
 * Otherwise the job is dropped: the file is removed and -1 returned. -1
 * without touching any file for a malformed identifier or a missing job. */
int MCGI_JobResume(const char *job_id, const char *user);
/* MCGI_JobResume (job_id, the context's user_addr). */
int MCGI_VarLoadFile(const char *job_id);
/* 1 when the text is a well-formed job identifier, else 0. */
int MCGI_JobIDCheck(const char *job_id);

/* ---- Cookies and escaping ---------------------------------------------
 * Writes one "Set-Cookie:" header line to standard output. Bytes of the
 * value outside the cookie character set (";", ",", space, quotes,
 * backslash, controls, 8-bit) are percent-encoded. A name that is not a
 * token, or a path or domain with ";", "," or control bytes, is refused
 * (-1, logged). path and domain may be null or empty (left out). expires:
 * 0 a browser-session cookie, > 0 an absolute time (seconds since 1970),
 * < 0 an expired cookie (removes it). The cookie "key" carries HttpOnly and
 * SameSite=Lax, and Secure when the environment HTTPS is "on" (any case).
 * 0 or -1. */
int MCGI_CookieSet(const char *name, const char *value, const char *path, const char *domain,
                   long expires);
/* A new percent-encoded copy (caller frees): every byte except ASCII
 * letters, digits and "-_.~" becomes "%XX". Null for null. */
char *MCGI_URIEscapeStr(const char *text);

/* ---- Redirect targets ---------------------------------------------------
 * The one site check for a host named by request data (a redirect's host,
 * a login's return URL): 1 when host (a ":port" and the brackets of an
 * IPv6 literal are ignored) equals, ignoring case, the configured
 * MYHOSTNAME or LOGINSRV, or the registered host-table lookup answers 1
 * for it; 0 otherwise, also for an empty host or before the configuration
 * is attached (then only the lookup counts). */
int MCGI_SiteHostCheck(const char *host);
/* Lookup of the host table: 1 when host (without port) is one of the
 * installation's web hosts. MCGI_SiteHostTableSet registers it for the site
 * check (null removes it); the domain and host tables provide it. */
typedef int (*MCGI_HOST_LOOKUP)(const char *host);
void MCGI_SiteHostTableSet(MCGI_HOST_LOOKUP lookup);
/* A redirect target from request data, as a new copy (caller frees): white
 * space, controls, backslashes and 8-bit bytes percent-encoded; then, when
 * the URL names a host (a scheme, or "//") that fails the site check or a
 * scheme other than http and https, only its path, query and fragment on
 * this site, beginning with one "/". Null for null. */
char *MCGI_RedirectURL(const char *url);

/* ---- Templates ----------------------------------------------------------
 * The template language is described in docs/template-language.md.
 * Variable types: */
#define OML_TYPE_TEXT 1     /* text, HTML-escaped when shown */
#define OML_TYPE_INT 2      /* number */
#define OML_TYPE_RAW 4      /* text shown as it stands (trusted mark-up) */
#define OML_TYPE_COND 8     /* condition: 1 true, 2 false */
#define OML_TYPE_SELECT 16  /* number that selects a text (error codes) */
#define OML_TYPE_FP 32      /* callback that writes content */

/* Init modes (bits) */
#define OML_MODE_FILE 0x01   /* path names a file; otherwise it is the text */
#define OML_MODE_HEADER 0x10 /* OML_Execute writes the response header first */

/* Header kinds */
#define OML_HEADER_HTML 32
#define OML_HEADER_HANDSET1 64
#define OML_HEADER_HANDSET2 128

typedef struct OML_HANDLE OML_HANDLE;

/* One row of a variable table; a row with a null name ends it. value is
 * the initial number of a numeric or condition type. */
typedef struct OML_VAR {
    const char *name;
    int type;
    const char *text;
    int value;
} OML_VAR;

/* Writes content in place of a callback variable; its output is taken as
 * it stands (not escaped, not filtered). Its result is not used. */
typedef int (*OML_FP_FUNC)(OML_HANDLE *h, FILE *out, void *arg);
/* Output filter: a new converted copy (malloc) of len bytes with its
 * length in *out_len, or null to keep the text. */
typedef char *(*OML_FILTER_FUNC)(OML_HANDLE *h, const char *text, size_t len, size_t *out_len);

/* Opens a template. 0 and *handle set; non-zero (and *handle null) when
 * the file is missing or unreadable. vars may be null. */
int OML_Init(const char *path, int mode, OML_HANDLE **handle, const OML_VAR *vars);
/* Variable setters; names begin with "$". 0 or -1. A set replaces any
 * earlier value and type of the name. */
int OML_StrSet(OML_HANDLE *h, const char *name, const char *text);
int OML_RawSet(OML_HANDLE *h, const char *name, const char *text);
int OML_IntSet(OML_HANDLE *h, const char *name, int value);
int OML_StrFmtSet(OML_HANDLE *h, const char *name, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
/* Text from the first len bytes of text (stops at a NUL byte). */
int OML_StrDup(OML_HANDLE *h, const char *name, const char *text, size_t len);
/* Declares a variable of the type with a numeric value (text types start
 * empty). */
int OML_VarbAppend(OML_HANDLE *h, const char *name, int type, int value);
/* Site variables: lines "$name=value" ("#" comments). A condition or
 * number already set takes the value as a number, a text takes it as raw
 * text, a callback is left alone; a new name becomes raw text. mode 1
 * replaces values already set, mode 0 only adds. 0, or -1 when the file
 * cannot be read. */
int OML_VarbLoad(OML_HANDLE *h, int mode, const char *path);
int OML_FPSet(OML_HANDLE *h, const char *name, OML_FP_FUNC fn, void *arg);
int OML_FilterSet(OML_HANDLE *h, OML_FILTER_FUNC fn);
/* The conversion filter: text character set to display character set. */
char *OML_CharsetFilter(OML_HANDLE *h, const char *text, size_t len, size_t *out_len);
int OML_TextCharsetSet(OML_HANDLE *h, const char *charset);
int OML_DispCharsetSet(OML_HANDLE *h, const char *charset);
/* "" when not set. */
const char *OML_TextCharsetGet(const OML_HANDLE *h);
const char *OML_DispCharsetGet(const OML_HANDLE *h);
/* Header kind of a handle; with a null handle the process default used by
 * new handles and by OML_HeaderPrint (0). 0 or -1. */
int OML_HeaderSet(OML_HANDLE *h, int kind);
/* Ends the response header with the content type of the kind (0: the
 * process default). Written once per process: 0 when written, 1 when the
 * header had already been ended. */
int OML_HeaderPrint(int kind);
/* Renders to out (null: standard output). 0, or non-zero on failure. */
int OML_Execute(OML_HANDLE *h, FILE *out);
void OML_Close(OML_HANDLE *h);

/* URL table: lines "<id> <url template>" ("#" comments). Opens the entry as
 * a template that renders "Location: <url>\n\n"; text values in it are
 * percent-encoded whole ("${name:path}" keeps their "/") instead of
 * HTML-escaped, and a host or scheme made from text or number values must
 * pass MCGI_SiteHostCheck, else the URL becomes its path on this site. The
 * output filter is not applied. 0 or non-zero like OML_Init. */
int OML_URLInit(const char *path, const char *url_id, int mode, OML_HANDLE **handle, int reserved);
/* Redirect through the entry url_id of form_dir + "/ZELURL.dat": opens it,
 * applies the standard page variables (when that part of the library is
 * linked), renders it and returns 0. When the entry cannot be opened: flag 4
 * prints the HTML header and "Missing System URL.", flag 8 ends the
 * process with status 1; the failure code is returned otherwise. */
int MCGI_URLGo(const char *url_id, int flags);

/* ---- Character sets ------------------------------------------------------
 * Character-set values (stored in records) and the scanning options that
 * decide where a character ends. Conversions use the C library's iconv. */
#define MLC_CS_NONE 0
#define MLC_CS_BIG5 1
#define MLC_CS_GB2312 2
#define MLC_CS_SJIS 3
#define MLC_CS_ISO2022JP 4
#define MLC_CS_EUCJP 5
#define MLC_CS_UTF8 6
#define MLC_CS_ISO8859_1 7
#define MLC_CS_ISO8859_2 8
#define MLC_CS_ISO8859_3 9
#define MLC_CS_ISO8859_4 10
#define MLC_CS_EUCKR 11

#define MLG_OPT_SINGLE 0 /* one byte per character */
#define MLG_OPT_DBCS 1   /* a byte of 0x81 or above and the next form one */
#define MLG_OPT_UTF8 2   /* UTF-8 sequences */
#define MLG_OPT_SJIS 3   /* Shift-JIS lead bytes 0x81-0x9F, 0xE0-0xFC */

int MLG_CharsetValToOpt(int charset);
/* Web encoding name of a value ("big5", "utf-8", ...); "" for none. */
const char *MLC_CharsetToWEncName(int charset);
/* Value of an encoding name (any case, common aliases); 0 when unknown. */
int MLC_CharsetWEncToValue(const char *name);

/* Bounded copies that never split a character: MLG_NCopy copies at most
 * size - 1 bytes into dst (size bytes); MLG_Copy copies at most n bytes
 * into dst (n + 1 bytes) and returns the count copied. */
char *MLG_NCopy(char *dst, size_t size, const char *src, int opt);
int MLG_Copy(char *dst, const char *src, int n, int opt);
/* Role of the byte at pos: 0 a character of its own, 1 the first byte of
 * a multi-byte character, 2 a following byte. -1 when pos is outside. */
int MLG_IsHalf(const char *text, int pos, int opt);
/* First match of needle starting at a character boundary, or null;
 * MLG_LocStrCase ignores ASCII letter case. */
char *MLG_LocStr(const char *text, const char *needle, int opt);
char *MLG_LocStrCase(const char *text, const char *needle, int opt);
/* Shift-JIS text in place: half-width kana become full-width, the result
 * cut to size - 1 bytes without splitting a character. 0 or -1. */
int MLG_JPH2F(char *text, size_t size);
/* Shift-JIS to ISO-2022-JP into out (size bytes). Length or -1. */
int MLG_JPSjis2Jis(const char *text, char *out, size_t size);

/* Conversions. Each returns text itself when nothing needs converting,
 * else a new copy the caller frees; null on failure. */
char *MLC_Text2UTF8(const char *text, int charset);
char *MLC_UTF82Text(const char *text, int charset);
char *MLC_Text2UEnc(const char *text, int from, int to);
/* When text (in charset) holds numeric character references ("&#123;",
 * "&#x7B;"), writes it as UTF-16LE code units into buf (size bytes), the
 * byte count in *len, and returns 1; 0 when there is no reference; -1 on
 * failure. */
int MLC_UText2Unicode(const char *text, char *buf, size_t size, int charset, int *len);
/* UTF-16LE code units (len bytes) as a new UTF-8 text (caller frees). */
char *Uni2Unicode(const char *buf, int len);
/* Text for a page: mode 0 HTML-escaped, mode 1 as it stands. The result is
 * a process-wide buffer overwritten by the next call; a null text releases
 * it and returns null. */
const char *str_convert(const char *text, int mode);

/* Stable merge sort of count records of size bytes. 0 or -1 (memory). */
int MLC_MergeSort(void *base, size_t count, size_t size, int (*cmp)(const void *, const void *));

TW_API_END
#ifdef __cplusplus
}
#endif

#endif /* TARNWICK_FOUNDATION_H */
