/*
 * Tarnwick web sessions: the session file ".sessions" and its keys, the
 * client address, the login history "userlogin.log" with the attack
 * lock-out, the per-user cookie file ".key" and the URL keys kept under
 * "sessions".
 *
 * All functions are plain C; none of them throws.
 */
#ifndef TARNWICK_WEB_H
#define TARNWICK_WEB_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "tarnwick_mpam.h"
#include "tarnwick_personal.h"

#include "tarnwick_api.h"

#ifdef __cplusplus
extern "C" {
#endif
TW_API_BEGIN

/* ------------------------------------------------------------------------
 * Client address
 * ---------------------------------------------------------------------- */
/* Key of "etc/roduva.conf" naming the proxies whose forwarding header is
 * believed (IP rules separated by commas; empty: none). */
#define TW_TRUSTED_PROXY_KEY "TRUSTED_PROXY"

/* The client's address in its stored 4-byte form, 0 when unknown: the
 * right-most address of HTTP_X_FORWARDED_FOR that is not a trusted proxy
 * when REMOTE_ADDR is a trusted proxy, else REMOTE_ADDR. An IPv4 client
 * gives its address in network byte order; an IPv6 client gives the key of
 * its /64 prefix: 240.0.0.0/4 (no IPv4 client has such an address) plus 28
 * bits of HMAC-SHA-256 of the prefix under the installation's secret
 * "etc/client_key". *relay (when given) receives REMOTE_ADDR in the same
 * form when the address came from the header, else 0. The one source of
 * the address for lock-out, sessions, history, logs. */
uint32_t TW_ClientAddr(uint32_t *relay);

/* Room for TW_ClientAddrText's text (an IPv6 address and its NUL). */
#define TW_CLIENT_ADDR_TEXT_MAX 46
/* The same client as TW_ClientAddr, as its real address (dotted IPv4 or
 * IPv6 text) into out (size bytes), for matching IP rules: 4 or 6 by
 * family, 0 (out "") when unknown. Rules never see an IPv6 key. */
int TW_ClientAddrText(char *out, size_t size);

/* ------------------------------------------------------------------------
 * Session store
 * ---------------------------------------------------------------------- */
#define MUSER_SESS_RECORD_SIZE 348
#define MUSER_SESS_FILE_MARK 0x3256 /* "V2" */

/* One record of ".sessions", as laid out in the file (little-endian). */
typedef struct WebSessionRecord {
    char key_prefix[10];     /* "$", 8 hex digits, "."; not terminated */
    char pref_snapshot[256]; /* flags + Base64 line, NUL-padded */
    uint8_t pad[2];
    uint32_t level;
    uint32_t extra_quota;
    char domain[56];
    int32_t crumb;
    int32_t state;       /* bit 0: invalidated */
    int32_t last_access; /* Unix time; 0 marks an unused slot */
    uint32_t client_ip;  /* network byte order */
} WebSessionRecord;

#define MUSER_SESS_OK 0
#define MUSER_SESS_BADARG 1
#define MUSER_SESS_IOERR 2
#define MUSER_SESS_NOTFOUND 3
#define MUSER_SESS_NOUSER 4
#define MUSER_SESS_EXPIRED 5
#define MUSER_SESS_INVALID 6
#define MUSER_SESS_BADVERSION 7

#define MUSER_SESS_MULTI 1      /* creation: other sessions stay valid */
#define MUSER_SESS_TOUCH 1      /* check/load: refresh last_access */
#define MUSER_SESS_LOADPREF 2   /* load: snapshot into Preference */
#define MUSER_SESS_LOADLEVEL 4  /* load: level and extra quota */
#define MUSER_SESS_LOADCRUMB 8  /* load: crumb */
#define MUSER_SESS_CHECKIP 16   /* check: client address */

/* Keys are returned in a static buffer of 256 bytes that the next call of
 * the same function overwrites; null when the key would not fit. */
char *MUSER_SessKeyGen(const char *user, const char *host, const char *lang);
char *MUSER_SessKeyReGen(const char *key);
/* 1 when key parses; outputs (each may be null) of 512, 128 and 16 bytes. */
int MUSER_SessKeyParse(const char *key, char *user, char *host, char *lang);
/* Walks a cookie header for session keys: *pos starts at the header. Each
 * call returns 1 with the next "key=" value that parses, copied into key
 * (key_size bytes) with the cookie escapes of its user part undone, and its
 * user (512 bytes; "@" and MYDOMAIN added when it has no domain); 0 at the
 * end. */
int MUSER_SessKeyNext(const char **pos, char *key, size_t key_size, char *user);

/* Sends the session key in the cookie "key" (path "/", domain
 * session.cookie_domain, no expiry); 0 or -1. */
int MUSER_SessCookieSet(const char *key);

char *MUSER_SessCreate(const char *user, int multi);
char *MUSER_SessCreateTS(const char *user, int multi, const char *domain, const char *host,
                         const PreferenceRecord *pref);
char *MUSER_SessRecreate(const char *user, const char *old_key, int multi);
char *MUSER_SessRecreateTS(const char *user, const char *old_key, int multi, const char *domain, const char *host,
                           const PreferenceRecord *pref);
int MUSER_SessCheck(const char *user, const char *key, int flags);
void MUSER_SessTouch(const char *user, const char *key);
int MUSER_SessLoad(const char *user, const char *key, int flags);
int MUSER_SessUpdate(const char *user, const char *key);
int MUSER_SessClear(const char *user, const char *key);
int MUSER_SessGet(const char *user, const char *key, WebSessionRecord *out);

/* The session snapshot of a preference record (nine flag characters and
 * the Base64 of the tab-separated line) into out (256 bytes, NUL-padded).
 * Texts are shortened (reply_to, then reply_name, then reply_sign) until
 * it fits. */
void MUSER_SessSnapshotEncode(const PreferenceRecord *pref, char out[256]);
/* Decodes a snapshot of at most len bytes into pref; a trailing field cut
 * by an older writer is ignored. */
void MUSER_SessSnapshotDecode(const char *snapshot, size_t len, PreferenceRecord *pref);

/* ------------------------------------------------------------------------
 * Login history and lock-out
 * ---------------------------------------------------------------------- */
int userlog_login(const char *user, signed char code, const char *address);
time_t getlast_login(const char *user);
time_t getlast_try(const char *user, time_t *last_success, time_t *last_failure);
/* 0 not locked; 1 or 2 locked; 3 the lock has run out. */
int check_attack(const char *user, long lock_seconds, long window_seconds, int retries);

/* ------------------------------------------------------------------------
 * URL keys ("sessions/<id>", id: 8 characters of ".:0-9A-Za-z")
 * ---------------------------------------------------------------------- */
#define TW_XIMKEY_LEN 8

void genKeyB64(char *out, int n);
/* 1 when id is exactly a URL key (length and alphabet), else 0. */
int TW_XimkeyValid(const char *id);
/* id is a buffer of at least 9 bytes: empty for a new URL key, or the one
 * the request carried. A carried id is kept only when its file exists and
 * its stored key names the same user as key; otherwise a new id replaces
 * it. 0 or -1. */
int SaveXimkey(char *id, const char *key, const char *pref);
char *GetXimkey(const char *id);
void TouchXimkey(const char *id);
/* Removes "sessions/<id>" given as that path or as the id alone: 0 when
 * the file is gone (also when it was not there), -1 when the path names no
 * URL key or the removal failed (logged). */
int ClearXimkey(const char *path);

/* ------------------------------------------------------------------------
 * Per-user cookie file ".key"
 * ---------------------------------------------------------------------- */
/* The cookie text for user in a static buffer; "" when the user's password
 * record cannot be read. */
char *GenCookie(const char *user, const char *first, const char *second);
/* 1 when the cookie holds a user; outputs (each may be null): user 512
 * bytes, first and second 256 bytes each. */
int CookieParse(const char *cookie, int *level, int *extra, char *user, char *first, char *second);
int WriteCookie(const char *user, const char *text);
/* At most 256 bytes of the file in a static buffer, or null. */
char *ReadCookie(const char *user, time_t *mtime);
/* 0 equal, 1 different, 3 no file. */
int CheckCookie(const char *user, const char *cookie, time_t *mtime);
void TouchCookie(const char *user);
/* Removes the user's ".key": 0 when it is gone (also when it was not
 * there), -1 for a bad user ID or a failed removal (logged). */
int ClearCookie(const char *user);

/* ------------------------------------------------------------------------
 * Deny-IP check: the system's "etc/denyip.list" and the request domain's
 * "denyip.list" run for the client of every CGI request
 * ---------------------------------------------------------------------- */
/* Program type (ProgTypeGet) whose requests also run the on-demand rules. */
#define DENYIP_PROG_TYPE_ON_DEMAND 94991313

/* Runs the merged lists for address (used when it holds only hex digits,
 * ".", ":", "," and blanks), else for the request's client (TW_ClientAddr);
 * 1 allow, 0 deny. With a deciding rule its comment goes to comment
 * (MAR_TEXT_SIZE bytes) and its index in the merged list to *index. Allow
 * when no address is known. */
int MAR_CheckByType(const char *address, int flags, char *comment, int *index);
/* 1 when the client is allowed. A refused client gets the page
 * "denyip.dat" with $msg, an error-log line, and the process exits with
 * status 9. */
int denyip_check(const char *address);

/* ------------------------------------------------------------------------
 * One-time login tokens (".token" in the home, mode 0600)
 *
 * A token is 11 digits derived from the user's password hash and a text,
 * so a password change invalidates it. Status codes:
 * ---------------------------------------------------------------------- */
#define MTKN_TOKEN_LEN 11
#define MTKN_OK 0
#define MTKN_EIO (-1)      /* password record or token file unreadable */
#define MTKN_EARG (-2)     /* argument null or empty, or output too short */
#define MTKN_ENOUSER (-3)  /* no such account */
#define MTKN_ENOTOKEN (-4) /* no stored token */
#define MTKN_EMISMATCH (-5)

/* The token of user for text into out (size at least MTKN_TOKEN_LEN + 1). */
int MTKN_Gen(const char *user, const char *text, char *out, int size);
/* Stores token as the user's token (replacing the file whole). */
int MTKN_Save(const char *user, const char *token);
/* The stored token into buf; MTKN_EARG when it does not fit in size - 1. */
int MTKN_Load(const char *user, char *buf, int size);
int MTKN_Del(const char *user);
/* 0 only when the token derived for text equals both token and the stored
 * token (compared in constant time); the failed load's status; MTKN_EIO
 * when the password record cannot be read whole or holds no hash. */
int MTKN_KeyChk(const char *user, const char *token, const char *text);

/* ------------------------------------------------------------------------
 * Access check: the small checks of the built-in modules, the program-name
 * register and the front door of logins (MAUTH_AccessChk*)
 * ---------------------------------------------------------------------- */
/* 1 when the client may try to log in as user, 0 while it is locked out. */
int attack_chk(const char *user);
/* 0 match; -1 empty user or no such account; -2 wrong password or none
 * set; -4 account unusable (suspended or short record); -5 other failure. */
int passwd_chk(const char *user, const char *password);
/* Marks a successful login on the user's password file. */
int passwd_touch(const char *user);
/* The session keys of a cookie header (touch: refresh the session): 0 a
 * valid session; 1 ended by another login; 2 expired; 3 no valid session
 * (also for a suspended account). Fills the context from the key. */
int cookie_chk(const char *cookie, int touch);
/* cookie_chk of the text stored for a URL key (also put in HTTP_COOKIE);
 * 3 when the key holds nothing. */
int ximkey_chk(const char *url_key, int touch);

/* Creates a web session for user and sends its cookie "key" for
 * cookie_domain; 1, or 0 (no cookie sent) when no session could be made. */
int ML_SessInfoWrite(const char *user, const char *host, const char *cookie_domain);

/* The registered program name (128 bytes) that picks the configuration
 * block; empty selects the block of "default". */
extern char g_Program[128];
int MAUTH_ProgNameSet(const char *name);
int MAUTH_ProgNameReset(void);
char *MAUTH_ProgNameGet(void);

/* MAUTH_AccessChk results. */
#define MAUTH_ACCESS_OK 0
#define MAUTH_ACCESS_NO_PASSWD (-1)
#define MAUTH_ACCESS_AUTH_FAILED (-2)
#define MAUTH_ACCESS_LEVEL_DENIED (-3)
#define MAUTH_ACCESS_SYSTEM_ERR (-5)
/* Runs the program's authentication chain for user and password (null for
 * the web login, which reads the request), checks the user's level against
 * the service bit in *access_type (then replaced by the level) and brings
 * the local password file in line when a module asks for it. result (may
 * be null) receives the result record. */
int MAUTH_AccessChk(const char *user, const char *password, int *access_type, MPAM_RESULT *result);
/* The same, also writing the attempt to the user's login history; address
 * (may be null) becomes REMOTE_ADDR. `unused` is ignored. */
int MAUTH_AccessChkNLog(const char *user, const char *password, int *access_type, const char *address, int unused,
                        MPAM_RESULT *result);
int access_check(const char *user, const char *password, int *access_type);
int access_check2(const char *user, const char *password, int *access_type, const char *address, int unused);

/* ------------------------------------------------------------------------
 * Request set-up, page variables, browser detection, captcha, the login
 * page, CGI entry and login
 * ---------------------------------------------------------------------- */
typedef struct OML_HANDLE OML_HANDLE; /* templates (tarnwick_cgi.h) */
typedef struct OML_VAR OML_VAR;
/* Completes the context for a CGI request (browser, protocol, display
 * language, host) after session_init; no_cache writes the two no-cache
 * header lines. The language comes from the request variable "lang" when
 * it is a bare code listed in the language table, else the configured
 * default; its option bits never carry 0x80 or 0x2000 (those come only
 * from the user's stored preferences). Returns denyip_check's result. */
int session_init_cgi(int no_cache);
/* The context of a known user: addresses, preferences, level, forms. */
void session_init_user(const char *uid);
/* The language code as it may name a file: language when it is a bare code
 * listed in the language table, else DEFAULT_LANGUAGE (a constant or the
 * configuration's text). */
const char *TW_ListedLanguage(const char *language);

/* Option bits of a language that only the user's stored preferences set. */
#define TW_LANG_OPT_NO_CRUMB 0x80
#define TW_LANG_OPT_LOGIN_CAPTCHA 0x2000
#define TW_LANG_OPT_URL_KEY 8

/* Browser mask bits. */
#define MCGI_BWR_MSIE 0x1
#define MCGI_BWR_MSIE55 0x2
#define MCGI_BWR_MSIE6 0x4
#define MCGI_BWR_MSIE7 0x8
#define MCGI_BWR_MSIE8 0x10
#define MCGI_BWR_FF 0x20
#define MCGI_BWR_FF10 0x40
#define MCGI_BWR_FF15 0x80
#define MCGI_BWR_FF20 0x100
#define MCGI_BWR_FF30 0x200
#define MCGI_BWR_OPERA 0x400
#define MCGI_BWR_OPERA9 0x800
#define MCGI_BWR_SAFARI 0x1000
#define MCGI_BWR_SAFARI2 0x2000
#define MCGI_BWR_SAFARI3 0x4000
#define MCGI_BWR_GECKO 0x8000
#define MCGI_BWR_NETSCAPE 0x10000
#define MCGI_BWR_OTHER 0x40000000
/* user_agent null: the context's. With a template, the "$IF_BWR_" and
 * "$IF_BWR_N_" conditions are appended. */
int MCGI_GetBrowserType(const char *user_agent, OML_HANDLE *h);
int MCGI_GetBrowserTypeDetail(const char *user_agent, OML_HANDLE *h, int *major, int *minor);
int MCGI_IsBrowserTypeEx(int mask, int bits);
int MCGI_IsBrowserType(int bits);

/* The standard variables of every page on an opened template. */
void form_setdefault(OML_HANDLE *h);
/* Opens template_name of the form directory (flag 1: the path as given)
 * and applies form_setdefault: 0. A name with a ".." component is refused
 * (-1, logged) unless flag 1 is given. On failure flag 4 prints the header and
 * "Missing System File.", flag 8 ends the process with status 1; the
 * failure code is returned otherwise. */
#define MCGI_OML_PATH 1
#define MCGI_OML_PRINT 4
#define MCGI_OML_EXIT 8
int MCGI_OMLInit(const char *template_name, int mode, OML_HANDLE **h, const OML_VAR *vars, int flags);

/* Captcha plug-ins "vuriveduva_<type>.so" in the root's "captcha/lib". */
#define CAPT_CONTEXT_AREA 152
#define CAPT_OPEN_MARK 0x53
#define CAPT_ENTRY_COUNT 16
/* The context handed to a plug-in: the plug-in's own area and the open
 * mark keep their offsets (0 and 152); the library handle and the entry
 * points are pointers, so on a 64-bit build they grow (352 bytes on 32-bit
 * builds). */
typedef struct CAPT_CONTEXT {
    uint8_t area[CAPT_CONTEXT_AREA];
    int32_t mark;
    void *handle;
    void *entry[CAPT_ENTRY_COUNT];
    uint8_t tail[128];
} CAPT_CONTEXT;
/* The configuration handed to CM_Init (1,052 bytes). */
typedef struct CAPT_CONFIG {
    char question_type[16];
    int32_t question_level;
    int32_t pool_enabled;
    int32_t question_timeout;
    char ans_dir[512];
    char pool_dir[512];
} CAPT_CONFIG;
#define CAPT_SERVICE_LOGIN "LOGIN"

int capt_enabled(const char *domain, const char *service);
int capt_user_enabled(const char *user, const char *service);
int capt_state(const char *domain, const char *user, const char *service);
int capt_open(CAPT_CONTEXT *ctx, const char *domain, const char *service, int flag);
int capt_close(CAPT_CONTEXT *ctx);
/* The configuration capt_open would hand to the plug-in. 0 or -2. */
int capt_config_get(const char *domain, const char *service, CAPT_CONFIG *cfg);
int capt_new_quiz(CAPT_CONTEXT *ctx, int option, void **quiz);
int capt_free_quiz(CAPT_CONTEXT *ctx, void *quiz);
int capt_verify_ans(CAPT_CONTEXT *ctx, const char *code, const char *answer);
int capt_load_quiz(CAPT_CONTEXT *ctx, const char *code, void *arg);
int capt_check_timeout(CAPT_CONTEXT *ctx, void *arg);
int capt_generate_quiz(CAPT_CONTEXT *ctx, void *a, void *b, void *c);
int capt_remove_quiz_by_ptr(CAPT_CONTEXT *ctx, void *quiz);
int capt_remove_quiz(CAPT_CONTEXT *ctx, const char *name);
int capt_module_type(CAPT_CONTEXT *ctx, void *a, void *b);
int capt_quiz_num(CAPT_CONTEXT *ctx, void *quiz, char *buf, int size);
int capt_quiz_ans(CAPT_CONTEXT *ctx, void *a, void *b, void *c);
int capt_quiz_html(CAPT_CONTEXT *ctx, void *a, void *b, void *c);
int capt_quiz_template(CAPT_CONTEXT *ctx, void *a, void *b, void *c, void *d);
int capt_quiz_by_opt(CAPT_CONTEXT *ctx, void *a, void *b, void *c, void *d);

/* The captcha of the login page. */
int capt_login_gate(void);
int capt_need_check(const char *domain, const char *user, const char *service, int use_current);
int capt_answer_check(const char *domain, const char *service);
int capt_code_get(const char *domain, const char *service, int clear, const char *clear_text, char *out,
                  int out_size);

/* The login page; section null or "system" or a module name. */
void login_page_send(const char *section, int code, int cont);
void ZEL_show_error(int code);

/* CGI entry and login. */
int MCGI_Entry(int mode, const char *program);
int MCGI_EntryChk(MPAM_RESULT *result);
int MCGI_Login(int mode, const char *program);
int user_login(int mode);
int MCGI_GetLoginParam(const char *uid, const char *host);
int MCGI_CrumbCheck(int flags);
int error_user_login(const char *user, int code);
void log_login(const char *user, const char *tag);

/* Sessions of a user for administration: what each one is, without any key
 * material. */
typedef struct MUSER_SessInfo {
    int32_t last_access; /* Unix time */
    uint32_t client_ip;  /* stored form (TW_ClientAddr) */
    char domain[56];
    int invalidated;     /* cleared, or replaced by a later login */
    int expired;         /* idle past its time-out */
} MUSER_SessInfo;
/* The used records of the user's ".sessions", file order, into a new array
 * (*list, freed with free(); null when none). MUSER_SESS_OK (also with no
 * file), MUSER_SESS_BADARG, MUSER_SESS_NOUSER, MUSER_SESS_IOERR or
 * MUSER_SESS_BADVERSION. */
int MUSER_SessList(const char *user, MUSER_SessInfo **list, int *count);

TW_API_END
#ifdef __cplusplus
}
#endif

#endif /* TARNWICK_WEB_H */
