/*
 * Tarnwick authentication framework (MPAM) and its MAUTH facade.
 *
 * An authentication configuration text names, per program, a chain of
 * modules; MPAM loads the chain into a handle (MPAM_Init*), runs it
 * (MPAM_Authenticate, MPAM_AcctMgmt, MPAM_Verify, MPAM_SetCred) and lets
 * modules and the application exchange values through the handle (pam_*
 * items, module data, environment; MPAM_* wrappers). MAUTH wraps a handle
 * and maps MPAM's codes to a short list for callers.
 *
 * All functions are plain C; none of them throws. A handle belongs to one
 * thread; log settings and the configuration source name are per process.
 */
#ifndef TARNWICK_MPAM_H
#define TARNWICK_MPAM_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "tarnwick_api.h"

#ifdef __cplusplus
extern "C" {
#endif
TW_API_BEGIN

/* ------------------------------------------------------------------------
 * PAM result codes (returned by modules and by the pam_* functions)
 * ---------------------------------------------------------------------- */
#define PAM_SUCCESS 0
#define PAM_OPEN_ERR 1
#define PAM_SYMBOL_ERR 2
#define PAM_SERVICE_ERR 3
#define PAM_SYSTEM_ERR 4
#define PAM_BUF_ERR 5
#define PAM_CONV_ERR 6
#define PAM_PERM_DENIED 7
#define PAM_MAXTRIES 8
#define PAM_AUTH_ERR 9
#define PAM_NEW_AUTHTOK_REQD 10
#define PAM_CRED_INSUFFICIENT 11
#define PAM_AUTHINFO_UNAVAIL 12
#define PAM_USER_UNKNOWN 13
#define PAM_CRED_UNAVAIL 14
#define PAM_CRED_EXPIRED 15
#define PAM_CRED_ERR 16
#define PAM_ACCT_EXPIRED 17
#define PAM_AUTHTOK_EXPIRED 18
#define PAM_SESSION_ERR 19
#define PAM_AUTHTOK_ERR 20
#define PAM_AUTHTOK_RECOVERY_ERR 21
#define PAM_AUTHTOK_LOCK_BUSY 22
#define PAM_AUTHTOK_DISABLE_AGING 23
#define PAM_NO_MODULE_DATA 24
#define PAM_IGNORE 25
#define PAM_ABORT 26
#define PAM_TRY_AGAIN 27
#define PAM_MODULE_UNKNOWN 28
#define PAM_DOMAIN_UNKNOWN 29

/* Items of a handle (pam_set_item / pam_get_item). */
#define PAM_SERVICE 1
#define PAM_USER 2
#define PAM_TTY 3
#define PAM_RHOST 4
#define PAM_CONV 5
#define PAM_AUTHTOK 6
#define PAM_OLDAUTHTOK 7
#define PAM_RUSER 8
#define PAM_USER_PROMPT 9
#define PAM_REPOSITORY 10
#define PAM_AUTHTOK_PROMPT 11
#define PAM_OLDAUTHTOK_PROMPT 12
#define MPAM_ITEM_USERID 13
#define MPAM_ITEM_PASSWD 14
#define MPAM_ITEM_COUNT 15

/* Conversation message styles. */
#define PAM_PROMPT_ECHO_OFF 1
#define PAM_PROMPT_ECHO_ON 2
#define PAM_ERROR_MSG 3
#define PAM_TEXT_INFO 4

/* ------------------------------------------------------------------------
 * MPAM result codes (0, a PAM code 1-29 from a module, or one of these)
 * ---------------------------------------------------------------------- */
#define MPAM_SUCCESS 0
#define MPAM_EMPTY_CHAIN 102
#define MPAM_INVALID_ARG 103
#define MPAM_NO_MEMORY 105
#define MPAM_LOAD_PAM_ERR 106
#define MPAM_LOAD_ZEL_ERR 107
#define MPAM_LOAD_DS_ERR 108
#define MPAM_DLOPEN_ERR 109
#define MPAM_NO_PAM_API 110
#define MPAM_NO_DS_API 111
#define MPAM_NO_ZEL_API 112
#define MPAM_SET_ITEM_ERR 114
#define MPAM_GET_ITEM_ERR 115
#define MPAM_SET_DATA_ERR 118
#define MPAM_GET_DATA_ERR 119
#define MPAM_PUTENV_ERR 120
#define MPAM_SET_USERID_ERR 121
#define MPAM_GET_USERID_ERR 122
#define MPAM_SET_PASSWD_ERR 123
#define MPAM_GET_PASSWD_ERR 124
#define MPAM_CONFIG_ERR 125
#define MPAM_BAD_MODULE_TYPE 126
#define MPAM_BAD_FACILITY 127
#define MPAM_BAD_CONTROL 128
#define MPAM_BAD_LEVEL 129
#define MPAM_NO_PROGRAM 130
#define MPAM_NO_MODULE 131
#define MPAM_BLOCK_NOT_MATCHED 132
#define MPAM_BLOCK_UNCLOSED 133
#define MPAM_BLOCK_UNOPENED 134
#define MPAM_BLOCK_NAME_INVALID 135
#define MPAM_PARSER_ERR 136

/* Block parser codes (MPAM_PSRNxtBlk). */
#define MPAM_PSR_OK 0
#define MPAM_PSR_NULL 1
#define MPAM_PSR_NOMEM 3
#define MPAM_PSR_NO_PROGRAM 4
#define MPAM_PSR_NO_MODULE 5
#define MPAM_PSR_UNCLOSED 6
#define MPAM_PSR_UNOPENED 7
#define MPAM_PSR_NOT_MATCHED 8
#define MPAM_PSR_NAME_INVALID 9
#define MPAM_PSR_END 10

/* Chain entry fields: module type, facility, control flag. */
#define MPAM_MT_PAM 0
#define MPAM_MT_ZEL 1
#define MPAM_FT_AUTH 0
#define MPAM_FT_ACCOUNT 1
#define MPAM_CF_REQUISITE 0
#define MPAM_CF_SUFFICIENT 1
#define MPAM_CF_OPTIONAL 2

/* Entry points of a PAM-type module, in descriptor order. */
#define MPAM_SM_AUTHENTICATE 0
#define MPAM_SM_SETCRED 1
#define MPAM_SM_ACCT_MGMT 2
#define MPAM_SM_OPEN_SESSION 3
#define MPAM_SM_CLOSE_SESSION 4
#define MPAM_SM_CHAUTHTOK 5
#define MPAM_SM_COUNT 6

/* Data-source operations (MPAM_DSDispatch). */
#define MPAM_DS_CREATE_OP 0
#define MPAM_DS_CLEAR_OP 1

/* Log types: index into mpam_lt_flags / mpam_lt_headers. */
#define MPAM_LT_CFG_ERR 0
#define MPAM_LT_SYS_ERR 1
#define MPAM_LT_SHM_ERR 2
#define MPAM_LT_AUTH 3
#define MPAM_LT_LOG 4
#define MPAM_LT_MODULE 5
#define MPAM_LT_APP 6
#define MPAM_LT_COUNT 7

/* ------------------------------------------------------------------------
 * Records
 * ---------------------------------------------------------------------- */
typedef struct MPAM_HANDLE MPAM_HANDLE;

/* Result record: filled by modules, read by the application. 100 bytes. */
typedef struct MPAM_RESULT {
    int32_t return_value;
    char module[64];
    uint32_t flags[8];
} MPAM_RESULT;

typedef int (*MPAM_SM_FUNC)(MPAM_HANDLE *handle, int flags, int argc, const char **argv);
typedef int (*MPAM_DS_CREATE_FUNC)(MPAM_HANDLE *handle, void **ident, int flags, int argc, const char **argv);
typedef int (*MPAM_DS_CLEAR_FUNC)(MPAM_HANDLE *handle, void *ident, int flags, int argc, const char **argv);
typedef int (*MPAM_ZEL_FUNC)(MPAM_HANDLE *handle, int argc, const char **argv);
typedef void (*MPAM_CLEANUP_FUNC)(MPAM_HANDLE *handle, void *data, int status);

/* A PAM-type module: entry points by MPAM_SM_* index (null when absent),
 * the library (null for a built-in), the built-in name or library path. */
typedef struct MPAM_PAM_MODULE {
    MPAM_SM_FUNC sm[MPAM_SM_COUNT];
    void *lib;
    const char *name;
} MPAM_PAM_MODULE;

/* A data source: create and clear, the library it owns (null for a
 * built-in and for "SELF"), the name. */
typedef struct MPAM_DS_MODULE {
    MPAM_DS_CREATE_FUNC create;
    MPAM_DS_CLEAR_FUNC clear;
    void *lib;
    const char *name;
} MPAM_DS_MODULE;

/* A ZEL-type module: its verify function and library. */
typedef struct MPAM_ZEL_MODULE {
    MPAM_ZEL_FUNC verify;
    void *lib;
} MPAM_ZEL_MODULE;

/* One chain line. `module` is an MPAM_PAM_MODULE or MPAM_ZEL_MODULE by
 * `type`; argv holds argc own copies of the line's options. */
typedef struct MPAM_CHAIN {
    void *module;
    MPAM_DS_MODULE *data_source;
    int32_t type;
    int32_t control;
    int32_t facility;
    uint32_t level;
    int32_t argc;
    char **argv;
    struct MPAM_CHAIN *next;
} MPAM_CHAIN;

/* Named module data (pam_set_data). */
typedef struct MPAM_DATA {
    char *name;
    void *data;
    MPAM_CLEANUP_FUNC cleanup;
    struct MPAM_DATA *next;
} MPAM_DATA;

struct MPAM_HANDLE {
    uint32_t auth_flags;  /* levels of the auth modules that succeeded */
    uint32_t acct_flags;  /* levels of the account modules that succeeded */
    MPAM_RESULT *result;
    void *ident;          /* identity record: caller's or a data source's */
    MPAM_CHAIN *chain;
    MPAM_CHAIN *current;  /* entry being run */
    void *items[MPAM_ITEM_COUNT];
    MPAM_DATA *data;
    char **env;
    int32_t env_count;
    int32_t env_capacity;
};

/* Conversation (item PAM_CONV). */
struct pam_message {
    int msg_style;
    const char *msg;
};
struct pam_response {
    char *resp;
    int resp_retcode;
};
struct pam_conv {
    int (*conv)(int num_msg, const struct pam_message **msg, struct pam_response **resp, void *appdata_ptr);
    void *appdata_ptr;
};
/* Item PAM_REPOSITORY: only stored and copied. */
struct pam_repository {
    char *type;
    void *scope;
    size_t scope_len;
};

/* Log settings of the process. */
typedef struct MPAM_LOG_INFO {
    char file[256];   /* empty: the installation's error log */
    int32_t type;     /* mask of admitted log types (1 << index) */
} MPAM_LOG_INFO;

/* Configuration blocks (block parser). */
typedef struct PsrConfLine {
    char *text;       /* the chain line after "Module =" */
    int32_t line;     /* input line it came from */
    struct PsrConfLine *next;
} PsrConfLine;

typedef struct PsrBlock {
    char name[64];
    char programs[512];  /* program patterns separated by single spaces */
    char config[128];    /* chain-file path, empty when none */
    PsrConfLine *lines;
} PsrBlock;

typedef struct PsrState {
    const char *start;
    const char *pos;
    int32_t line;
    PsrBlock *block;     /* the block read last (owned by the state) */
} PsrState;

/* MAUTH handle: one MPAM handle. */
typedef struct MAUTH_HANDLE {
    MPAM_HANDLE *mpam;
} MAUTH_HANDLE;

/* MAUTH codes. */
#define MAUTH_OK 0
#define MAUTH_NO_SECLVL 2
#define MAUTH_NO_MEMORY 4
#define MAUTH_INIT_ERR 5
#define MAUTH_INVALID_ARG 6
#define MAUTH_GET_USERID_ERR 9
#define MAUTH_SET_USERID_ERR 10
#define MAUTH_GET_PASSWD_ERR 11
#define MAUTH_SET_PASSWD_ERR 12
#define MAUTH_GET_IDENT_ERR 13
#define MAUTH_GET_FLAG_ERR 15
#define MAUTH_GET_RETVAL_ERR 16
#define MAUTH_GET_RESULT_ERR 17
#define MAUTH_LOAD_MODULE_ERR 18
#define MAUTH_CONFIG_ERR 19
#define MAUTH_BAD_LEVEL 20
#define MAUTH_BAD_MODULE_TYPE 21
#define MAUTH_BAD_FACILITY 22
#define MAUTH_BAD_CONTROL 23

/* MAUTH_EnvSet kinds. */
#define MAUTH_ENV_LOGFILE 0
#define MAUTH_ENV_LOGTYPE 1

/* ------------------------------------------------------------------------
 * Exported tables and built-in configuration texts
 * ---------------------------------------------------------------------- */
extern const char *const mpam_mt_name[2];
extern const char *const mpam_ft_name[2];
extern const char *const mpam_cf_name[3];
extern const char *const _pam_sm_func_name[MPAM_SM_COUNT];
extern const char *const _ds_func_name[2];
extern const char *const _pam_item_name[MPAM_ITEM_COUNT];
extern const uint32_t mpam_lt_flags[MPAM_LT_COUNT];
extern const char *const mpam_lt_headers[MPAM_LT_COUNT];
extern MPAM_LOG_INFO g_LogInfo;

extern const char g_szCGI_LOGIN_PAM_CONF[];
extern const char g_szCGI_SESS_PAM_CONF[];
extern const char g_szDAEMON_LOGIN_PAM_CONF[];

/* Built-in modules and data sources; the registries end with null. */
extern MPAM_PAM_MODULE _pam_session, _pam_passwd, _pam_attack, _pam_token, _pam_permit, _pam_deny,
    _pam_passwd_ml;
extern MPAM_DS_MODULE _pdm_session, _pdm_passwd, _pdm_token, _pdm_passwd_ml;
extern MPAM_PAM_MODULE *const BUILT_IN_AUTH_MODULE[];
extern MPAM_DS_MODULE *const BUILT_IN_DATA_MODULE[];

/* ------------------------------------------------------------------------
 * Configuration language
 * ---------------------------------------------------------------------- */
/* Next logical line (comments dropped, blanks collapsed, "\" continues);
 * the caller frees it. Null at the end (*len 0) or when memory runs out
 * (*len -1). `line` counts the line feeds consumed. */
char *mpam_readline(FILE *stream, int *line, int *len);
char *mpam_readmem(const char **pos, int *line, int *len);

int MPAM_PSRInit(PsrState **state, const char *text, int length);
int MPAM_PSRNxtBlk(PsrState *state);
int MPAM_PSRFreeBlk(PsrBlock *block);
int MPAM_PSRFreeConfLine(PsrConfLine *lines);
int MPAM_PSRClose(PsrState *state);

int MPAM_LoadChain(int line, const char *text, MPAM_CHAIN **entry);
int MPAM_LoadConfig(MPAM_HANDLE *handle, const char *path);
int MPAM_LoadFromMEM(MPAM_HANDLE *handle, const PsrConfLine *lines);
/* The `config` value of the first block serving `name` (caller frees). */
char *MPAM_AliasTrans(const char *text, const char *name);

/* Word helpers of the chain-line grammar. */
char *trim(char *text);
const char *next_word(const char *pos);
char *dup_word(const char *pos);
int wordlen(const char *pos);
int match_word(const char *pos, const char *name);
const char *just_filename(const char *path);
char *just_name(char *text);

/* ------------------------------------------------------------------------
 * Handles, chains, modules
 * ---------------------------------------------------------------------- */
int MPAM_Init(MPAM_HANDLE **handle, const char *path, const char *program, int from_cache);
int MPAM_InitByStr(MPAM_HANDLE **handle, const char *text, const char *program, int length);
int MPAM_NativePAMInit(MPAM_HANDLE **handle, const char *path);
int MPAM_Close(MPAM_HANDLE *handle, int status);

int MPAM_LoadPAMModule(const char *name, MPAM_PAM_MODULE **module);
int MPAM_FreePAMModule(MPAM_PAM_MODULE *module);
int MPAM_LoadZELModule(const char *path, MPAM_ZEL_MODULE **module);
int MPAM_FreeZELModule(MPAM_ZEL_MODULE *module);
int MPAM_LoadDSModule(const char *name, MPAM_DS_MODULE **module);
int MPAM_LoadDMFromAM(void *module, int type, MPAM_DS_MODULE **ds);
int MPAM_FreeDSModule(MPAM_DS_MODULE *module);
int MPAM_FreeChain(MPAM_CHAIN *entry);

/* ------------------------------------------------------------------------
 * Dispatch and log
 * ---------------------------------------------------------------------- */
int MPAM_Authenticate(MPAM_HANDLE *handle, int flags);
int MPAM_AcctMgmt(MPAM_HANDLE *handle, int flags);
int MPAM_Verify(MPAM_HANDLE *handle, int flags);
int MPAM_SetCred(MPAM_HANDLE *handle, int flags);
int MPAM_AuthSecLvl(MPAM_HANDLE *handle, uint32_t *level);
int MPAM_AcctSecLvl(MPAM_HANDLE *handle, uint32_t *level);
int MPAM_PAMDispatch(MPAM_HANDLE *handle, MPAM_CHAIN *entry, int index, int flags);
int MPAM_ZELDispatch(MPAM_HANDLE *handle, MPAM_CHAIN *entry, int flags);
int MPAM_DSDispatch(MPAM_HANDLE *handle, MPAM_CHAIN *entry, int operation, int flags);

/* Null or "" restores the default (the installation's error log); a name
 * of 256 bytes or more is refused with 103 and the old name stays. */
int MPAM_SetLogFileName(const char *name);
int MPAM_SetLogType(int mask);
int MPAM_LogIt(int type, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int MPAM_VALog(int type, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));
int MPAM_Log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* ------------------------------------------------------------------------
 * Items, data, environment
 * ---------------------------------------------------------------------- */
int pam_set_item(MPAM_HANDLE *handle, int item, const void *value);
int pam_get_item(MPAM_HANDLE *handle, int item, const void **value);
int pam_set_data(MPAM_HANDLE *handle, const char *name, void *data, MPAM_CLEANUP_FUNC cleanup);
int pam_get_data(MPAM_HANDLE *handle, const char *name, const void **data);
int pam_putenv(MPAM_HANDLE *handle, const char *namevalue);
const char *pam_getenv(MPAM_HANDLE *handle, const char *name);
char **pam_getenvlist(MPAM_HANDLE *handle);
int _pam_findenv(MPAM_HANDLE *handle, const char *name, size_t length);
int _pam_prompt(MPAM_HANDLE *handle, int style, char **response, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
int _pam_vprompt(MPAM_HANDLE *handle, int style, char **response, const char *fmt, va_list ap)
    __attribute__((format(printf, 4, 0)));
int pam_get_user(MPAM_HANDLE *handle, const char **user, const char *prompt);
const char *pam_strerror(MPAM_HANDLE *handle, int code);

int MPAM_SetItem(MPAM_HANDLE *handle, int item, const void *value);
int MPAM_GetItem(MPAM_HANDLE *handle, int item, const void **value);
int MPAM_SetData(MPAM_HANDLE *handle, const char *name, void *data, MPAM_CLEANUP_FUNC cleanup);
int MPAM_GetData(MPAM_HANDLE *handle, const char *name, const void **data);
int MPAM_PutEnv(MPAM_HANDLE *handle, const char *namevalue);
const char *MPAM_GetEnv(MPAM_HANDLE *handle, const char *name);
char **MPAM_GetEnvList(MPAM_HANDLE *handle);
int MPAM_SetUserID(MPAM_HANDLE *handle, const char *user);
int MPAM_GetUserID(MPAM_HANDLE *handle, const char **user);
int MPAM_SetPasswd(MPAM_HANDLE *handle, const char *password);
int MPAM_GetPasswd(MPAM_HANDLE *handle, const char **password);
int MPAM_SetIdentInfo(MPAM_HANDLE *handle, void *ident);
int MPAM_GetIdentInfo(MPAM_HANDLE *handle, void **ident);
int MPAM_SetResultFlag(MPAM_HANDLE *handle, int index, uint32_t value);
int MPAM_GetResultFlag(MPAM_HANDLE *handle, int index, uint32_t *value);
int MPAM_SetReturnValue(MPAM_HANDLE *handle, int value);
int MPAM_GetReturnValue(MPAM_HANDLE *handle, int *value);
int MPAM_GetResultInfo(MPAM_HANDLE *handle, MPAM_RESULT *result);

/* ------------------------------------------------------------------------
 * MAUTH facade
 * ---------------------------------------------------------------------- */
int MAUTH_Init(MAUTH_HANDLE **handle, const char *path, const char *program, int from_cache);
int MAUTH_InitByStr(MAUTH_HANDLE **handle, const char *text, const char *program, int length);
int MAUTH_NativeInit(MAUTH_HANDLE **handle, const char *path);
int MAUTH_Close(MAUTH_HANDLE *handle);
int MAUTH_Authenticate(MAUTH_HANDLE *handle);
int MAUTH_AcctMgmt(MAUTH_HANDLE *handle);
int MAUTH_CredSet(MAUTH_HANDLE *handle);
int MAUTH_Verify(MAUTH_HANDLE *handle);
int MAUTH_SecurityLevel(MAUTH_HANDLE *handle, uint32_t *level);
int MAUTH_AuthSecLvl(MAUTH_HANDLE *handle, uint32_t *level);
int MAUTH_AcctSecLvl(MAUTH_HANDLE *handle, uint32_t *level);
int MAUTH_UserIDGet(MAUTH_HANDLE *handle, const char **user);
int MAUTH_UserIDSet(MAUTH_HANDLE *handle, const char *user);
int MAUTH_PasswdGet(MAUTH_HANDLE *handle, const char **password);
int MAUTH_PasswdSet(MAUTH_HANDLE *handle, const char *password);
int MAUTH_IdentInfoSet(MAUTH_HANDLE *handle, void *ident);
int MAUTH_IdentInfoGet(MAUTH_HANDLE *handle, void **ident);
int MAUTH_ResultFlagGet(MAUTH_HANDLE *handle, int index, uint32_t *value);
int MAUTH_ReturnValueGet(MAUTH_HANDLE *handle, int *value);
int MAUTH_ResultInfoGet(MAUTH_HANDLE *handle, MPAM_RESULT *result);
/* Kind 0: log file name (value is text); kind 1: log type mask (value
 * points at an int). Other kinds do nothing. */
int MAUTH_EnvSet(int kind, const void *value);
int MAUTH_Log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

TW_API_END
#ifdef __cplusplus
}
#endif

#endif /* TARNWICK_MPAM_H */
