/*
 * Tarnwick CGI services: request variables (query string and body), saved
 * requests ("jobs"), cookies and escaping, the site check for redirect
 * targets, the template engine with its URL table and response header, and
 * character sets.
 *
 * tarnwick_foundation.h includes this header, so a program that includes
 * the foundation alone sees these calls too.
 *
 * All functions are plain C; none of them throws.
 */
#ifndef TARNWICK_CGI_H
#define TARNWICK_CGI_H

#include <stddef.h>
#include <stdio.h>

#include "tarnwick_api.h"

#ifdef __cplusplus
extern "C" {
#endif
TW_API_BEGIN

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
/* Bytes of the character that starts at text (terminated text): 1 to 4,
 * never past the terminating NUL; 0 at the NUL or for null. */
int MLG_CharLen(const char *text, int opt);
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

TW_API_END
#ifdef __cplusplus
}
#endif

#endif /* TARNWICK_CGI_H */
