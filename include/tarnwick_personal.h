/*
 * Tarnwick personal data: the user's preference record and its file
 * ".preference", the language table "etc/lang.conf", and the property sets
 * (one-letter-keyed value groups kept on "_PS_" lines of the same file).
 *
 * All functions are plain C; none of them throws.
 */
#ifndef TARNWICK_PERSONAL_H
#define TARNWICK_PERSONAL_H

#include <stddef.h>
#include <stdint.h>

#include "tarnwick_api.h"

#ifdef __cplusplus
extern "C" {
#endif
TW_API_BEGIN

/* ------------------------------------------------------------------------
 * Preference record (880 bytes; the tail is reserved and stays zero)
 * ---------------------------------------------------------------------- */
typedef struct PreferenceRecord {
    int32_t quoted_reply;
    char reply_name[64];
    char reply_to[116];
    int32_t mail_type;
    int32_t inner_rfc822;
    int32_t mail_options;
    char reply_sign[8];
    int32_t lang_extra;
    int32_t lang_options;
    int32_t displen;
    char language[16];
    char charset_enc[32];
    char charset_web[32];
    int32_t charset_8bit;
    int32_t pop3c_logon;
    int32_t purge_logout;
    int32_t use_sign;
    int32_t use_vcard;
    int32_t ia_result;
    int32_t save_sent;
    int32_t rm_jscript;
    int32_t login_page;
    int32_t editor_width;
    int32_t editor_height;
    int32_t del_back;
    int32_t cookie_timeout;
    int32_t new_mail_interval;
    int32_t av_mode;
    int32_t scheme;
    int32_t mobile_force_text;
    int32_t mobile_page_line;
    int32_t reading_mode;
    int32_t header_type;
    int32_t sm_width;
    int32_t ml_height;
    uint8_t reserved[496];
} PreferenceRecord;

/* The current user's preferences. */
extern PreferenceRecord Preference;

/* The language code of Preference (empty when none); the language lookup
 * of the configuration uses it when no language is given. */
const char *TW_PreferenceLanguage(void);

/* Zeroes Preference and fills the configured defaults. */
void pref_setdefault(void);
/* The same defaults into rec, except that mail_options ends as 0. */
void pref_setdefault2(PreferenceRecord *rec);

/* Defaults, then ".preference" of uid, then completion (user ID, login
 * address, language suffixes and character sets). Return load_pref2's. */
int load_pref(const char *uid);
int load_pref_struct(const char *uid, PreferenceRecord *rec);
/* Reads ".preference" of uid over rec; 0 (also when there is no file). */
int load_pref2(const char *uid, PreferenceRecord *rec);

/* Writes ".preference" of uid (known keys in a fixed order, "_" lines of
 * the old file kept). 1 on success, 0 when the file could not be written
 * or replaced (the old file then stays). */
int save_pref(const char *uid);
int save_pref2(const char *uid, const PreferenceRecord *rec);

/* Cut "#<n>" (scheme) or "_<n>" (option bits) off language (in place);
 * 1 when the suffix was present, else 0 and *out 0. */
int lang_scheme(char *language, int *scheme);
int lang_options(char *language, int *options);

/* Fills the character sets (32 bytes each), 8-bit flag, extra value and,
 * when options is not null, the default option bits of language (a 16-byte
 * buffer) from the language table. When the table has lines but none for
 * the language, language becomes DEFAULT_LANGUAGE and the outputs the
 * configured defaults. 1 when the language was found, else 0. */
int langconf_get(char *language, char *charset_enc, char *charset_web, int *charset_8bit, int *lang_extra,
                 int *options);

/* ------------------------------------------------------------------------
 * Property sets
 * ---------------------------------------------------------------------- */
typedef struct PSET_ITEM {
    char key;
    char *value; /* malloc'd, never empty while the item is present */
} PSET_ITEM;

typedef struct PSET {
    char name[64];
    char path[512];
    int count;
    PSET_ITEM *items;
} PSET;

/* Set name of the current user's ".preference" (from session.user_addr);
 * -1 when name is empty or the home cannot be named, else 0. */
int PSET_Init(PSET *set, const char *name);
/* Clears set and reads its line from the file at path; -1 for an empty
 * path or name, else 0 (a missing file or line gives an empty set). */
int PSET_FileParse(PSET *set, const char *path, const char *name);
/* The value of key, or null. */
const char *PSET_GetValue(const PSET *set, char key);
/* Sets (or, with a null or empty value, clears) key; 0, -1 on no memory. */
int PSET_SetValue(PSET *set, char key, const char *value);
/* PSET_SetValue, then PSET_Save; 0 or -1. */
int PSET_SaveValue(PSET *set, char key, const char *value);
/* Replaces the set's line in its file (other lines kept); 0 or -1. */
int PSET_Save(const PSET *set);
/* Frees the values and the item array; the set is then empty. */
void PSET_Close(PSET *set);

TW_API_END
#ifdef __cplusplus
}
#endif

#endif /* TARNWICK_PERSONAL_H */
