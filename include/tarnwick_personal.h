/*
 * Tarnwick personal data: the user's preference record and its file
 * ".preference", the language table "etc/lang.conf", and the property sets
 * (one-letter-keyed value groups kept on "_PS_" lines of the same file);
 * the address book with its categories and groups, signatures, and vCard
 * export and display.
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

/* ------------------------------------------------------------------------
 * Address book: index ".AIDX", categories ".CATEGORY", one entry file per
 * entry, all in the book's directory (personal: home "/@.address"; kind 2,
 * public: the domain's public "adbook" directory + "/" + name).
 * ---------------------------------------------------------------------- */
#define ADB_KIND_PUBLIC 2
#define ADB_CATEGORY_ALL 10000  /* every category; get_defcate: no default */
#define ADB_CATEGORY_NONE 10001 /* in no existing category */

/* One ".AIDX" record, 504 bytes. */
typedef struct ADB_INDEX {
    char id[32];       /* entry file name */
    char name[64];     /* display name */
    char text2[128];   /* second searchable text */
    char text3[128];   /* third searchable text */
    char email[128];
    char category[24]; /* category index as decimal text */
} ADB_INDEX;

/* One ".CATEGORY" record, 56 bytes. */
typedef struct ADB_CATEGORY {
    int32_t index; /* from 1 */
    char name[50];
    int16_t is_default;
} ADB_CATEGORY;

/* An entry in memory, 3,800 bytes; its file holds "KEY: value" lines. */
typedef struct ADB_ENTRY {
    char UID[64];
    char UFNAME[128];
    char ULNAME[128];
    char UGENDER; /* '0' or '1' */
    char UEMAIL[128];
    char UURL[256];
    char UPHOTO[256];
    char UOCC[50];
    char UCOUNTRY[40];
    char UCITY[40];
    char UADDRESS[128];
    char UCOMPANY[50];
    char UHOME_TEL[20];
    char UOFFICE_TEL[20];
    char UFAX[20];
    char UBIRTHDAY[15];
    char UMOBIL[20];
    char UPAGER[20];
    char UMEMO[256];
    char UCOMPANY_ADDR[128];
    char UCOMPANY_URL[256];
    char UCATEGORY_INDEX[24];
    char UHOME_ZIP[10];
    char UCOMPANY_ZIP[10];
    char UHOME_TEL2[20];
    char UHOME_FAX[20];
    char UHOME_CITY[128];
    char UHOME_PREFECTURE[128];
    char UCOMPANY_TEL2[20];
    char UCOMPANY_EMAIL[128];
    char UCOMPANY_CITY[128];
    char UCOMPANY_PREFECTURE[128];
    char UCUSTOM[8][128];
    uint32_t UPIEID;
    uint32_t UICQID;
} ADB_ENTRY;

/* The book's directory into out (size bytes); 0, or -1 (out empty) when the
 * owner or the public book name cannot name a directory. */
int ADB_get_dir(const char *owner, int kind, char *out, size_t size);
/* 0 when id may name an entry file: 1 to 31 letters, digits, ".", "_" or
 * "-", not starting with "."; else -1. */
int ADB_EntryIDCheck(const char *id);

/* ".AIDX" as records indexed from 0: the count (0 for no file); append,
 * delete, read (0 or -1). With the "x-sjis" web character set the name,
 * text 2 and text 3 are stored in full-width kana; AdBookPut makes that
 * change in rec itself and writes nothing (0). */
int AdBookNum(const char *path);
int AdBookAdd(const char *path, ADB_INDEX *rec);
int AdBookDel(const char *path, int index);
int AdBookGet(const char *path, ADB_INDEX *buf, int index);
int AdBookPut(const char *path, ADB_INDEX *rec);
int ADB_AdBookNum(const char *owner, int kind);
int ADB_AdBookAdd(const char *owner, int kind, ADB_INDEX *rec);
int ADB_AdBookDel(const char *owner, int kind, int index);
int ADB_AdBookGet(const char *owner, int kind, ADB_INDEX *buf, int index);
int ADB_AdBookPut(const char *owner, int kind, ADB_INDEX *rec);
/* The whole index (caller frees *recs), text fields trimmed; the record
 * count. The finders give the 1-based position of the first record whose
 * name (63 characters, with case), e-mail (128, without case) or entry ID
 * (31) matches; 0 when none does. */
int load_address(const char *path, ADB_INDEX **recs);
int find_address(const char *path, const char *name);
int email_find_address(const char *path, const char *email);
int xdir_find_address(const char *path, const char *id);
int ADB_load_address(const char *owner, int kind, ADB_INDEX **recs);
int ADB_find_address(const char *owner, int kind, const char *name);
int ADB_email_find_address(const char *owner, int kind, const char *email);
int ADB_xdir_find_address(const char *owner, int kind, const char *id);

/* The categories (caller frees *recs) and their count; a missing file is
 * first made from the language's "DEFAULT_CATEGORY" list. */
int load_category(const char *path, ADB_CATEGORY **recs);
/* Replaces the file: 0; -3 for a negative count, -1 when it cannot be
 * opened, -2 when it cannot be written. */
int save_category(const char *path, const ADB_CATEGORY *recs, int count);
/* The default category's index (ADB_CATEGORY_ALL: none). */
int get_defcate(const char *path);
/* Makes index the only default: save_category's result, 0 without
 * categories. */
int set_defcate(const char *path, int index);
/* The name into out (50 bytes): 0, or 1 (out empty) when absent. */
int get_category_name(const char *path, int index, char *out);
int find_category_index(const ADB_CATEGORY *recs, int count, int index);
int find_category_name(const ADB_CATEGORY *recs, int count, const char *name);
int category_index_match(const ADB_INDEX *rec, int index, const char *path);
int ADB_load_category(const char *owner, int kind, ADB_CATEGORY **recs);
int ADB_save_category(const char *owner, int kind, const ADB_CATEGORY *recs, int count);
int ADB_get_defcate(const char *owner, int kind);
int ADB_set_defcate(const char *owner, int kind, int index);
int ADB_get_category_name(const char *owner, int kind, int index, char *out);
int ADB_category_index_match(const char *owner, int kind, const ADB_INDEX *rec, int index);

/* Zeroes the entry; gender "1", category "10001". */
void clear_entry(ADB_ENTRY *entry);
/* Reads an entry file: 0, or -1 when it cannot be opened. A category that
 * does not exist reads as ADB_CATEGORY_NONE. */
int load_adbook(ADB_ENTRY *entry, const char *entry_path, const char *category_path);
/* 1 when written, 0 on any failure (the old file then stays). */
int write_adbook(const ADB_ENTRY *entry, const char *path);
int ADB_load_adbook(const char *owner, int kind, const char *entry_id, ADB_ENTRY *entry);
int ADB_write_adbook(const char *owner, int kind, const char *entry_id, const ADB_ENTRY *entry);

/* 1 when text occurs in a field chosen by flags: bits 0x1-0x8 the index
 * fields, higher bits the entry file's fields; -1 and -16 search the
 * custom fields too. 1 for an empty text, else 0. */
int adbook_match(const char *owner, int kind, const ADB_INDEX *rec, const char *text, int flags);
int file_adbook_match(const char *owner, int kind, const ADB_INDEX *rec, const char *text, int flags);

void StrTrim(char *text);
/* Replaces the first occurrence of old_text by new_text; 0 when replaced,
 * 1 when absent, -1 when the file could not be rewritten. A missing or
 * empty file ends the process (status 1). ADB_f_replace turns line breaks
 * of new_text into spaces. */
int f_replace(const char *path, const char *old_text, const char *new_text);
int ADB_f_replace(const char *owner, int kind, const char *entry_id, const char *old_text, const char *new_text);

/* ------------------------------------------------------------------------
 * Address groups ("groupinfo" in the book's directory)
 * ---------------------------------------------------------------------- */
#define GADB_MAX_GROUPS 512

typedef struct GADB_GROUP {
    char *name;    /* malloc'd */
    char *members; /* malloc'd: member names, each ended by "\n" */
    char file[16]; /* older per-file format only */
} GADB_GROUP;

/* All groups (free with CloseGroupInfo); the list's size in bytes, 0 and
 * no list when the file stops early or is damaged. */
int GADB_readGroup(const char *owner, int kind, GADB_GROUP **list, int *count);
/* Replaces the file with list: 1, or 0 (also for an empty name or member
 * text, or more than GADB_MAX_GROUPS groups). */
int GADB_writeGroup(const char *owner, int kind, const GADB_GROUP *list, int count);
/* Changes: 1 when written, 0 when the file could not be read whole or
 * rewritten (nothing is then written); -1 for an empty name or member
 * text, a full file, an index outside the list or two equal indexes.
 * GADB_delGroup gives 0 when no group has the name. */
int GADB_addGroup(const char *owner, int kind, const char *name, const char *members);
int GADB_editGroup(const char *owner, int kind, int index, const char *name, const char *members);
int GADB_delGroup(const char *owner, int kind, const char *name);
int GADB_swapGroup(const char *owner, int kind, int i, int j);
/* 0-based index of the first group of that name; -1 when absent. */
int GADB_findGroup(const char *owner, int kind, const char *name);
/* A process-wide record, overwritten by the next call; null when absent. */
const GADB_GROUP *GADB_getGroup(const char *owner, int kind, int index);
const GADB_GROUP *GADB_loadGroup(const char *owner, int kind, int *index);
/* GADB_readGroup with every member text expanded (members naming an index
 * entry become its e-mail address, items joined by ","); _ID: without. */
int GADB_GetGroupInfo(const char *owner, int kind, GADB_GROUP **list, int *count);
int GADB_GetGroupInfo_ID(const char *owner, int kind, GADB_GROUP **list, int *count);
/* The expanded address list of one member text (caller frees). */
char *GADB_GroupIDtoMail(const char *owner, int kind, const char *members);
/* 1 for an empty text, or when flag 0x2 or 0x8 is set and the name holds
 * text; else 0. */
int groupaddr_match(const GADB_GROUP *group, const char *text, int flags);
/* Remove (a group left empty goes) or rename a member in every group: 1,
 * or 0 when nothing can be done or the file could not be rewritten. */
int GADB_DelGroupUser(const char *owner, int kind, const char *member);
int GADB_EditGroupUser(const char *owner, int kind, const char *old_member, const char *new_member);
/* The member at *position (malloc'd), advancing it; null at the end. */
char *parse_group_email(const char *text, int *position);
void CloseGroupInfo(GADB_GROUP *list, int count);

/* ------------------------------------------------------------------------
 * Signatures (".signature" in the home: 32 slots and their texts)
 * ---------------------------------------------------------------------- */
#define SIGN_SLOTS 32
#define SIGN_TITLE_SIZE 64
#define SIGN_TEXT_MAX 131072

typedef struct SIGNATURE_REC {
    int kind;
    char title[SIGN_TITLE_SIZE];
    int length;
    char *text; /* owned by the record: replaced by the next call */
} SIGNATURE_REC;

/* kind must be non-zero in its low byte; texts are cut to SIGN_TEXT_MAX,
 * titles to 63 bytes. addSignature: 1, -1 when all slots are used, 0 on a
 * refusal or a file error. edit and del: 1, or 0 for a slot not in use or
 * a file error; deleting moves later slots up and the default with them
 * (deleting the default clears it). */
int addSignature(const char *uid, int kind, const char *title, const char *text);
int editSignature(const char *uid, int slot, int kind, const char *title, const char *text);
int delSignature(const char *uid, int slot);
/* A used slot's record (process-wide), or null. */
const SIGNATURE_REC *getSignature(const char *uid, int slot);
const SIGNATURE_REC *loadSignature(const char *uid, int *slot);
char *user_getsignature2(const char *uid, int slot);
/* 32 titles of 64 bytes (process-wide), or null. */
const char *user_getsignature_subject(const char *uid);
/* The default slot (-1 none), -2 when the file cannot be read. */
int getDefaultSignature(const char *uid);
/* 1; -1 for a slot above 31 or below -1; 0 when the file cannot be
 * changed. */
int setDefaultSignature(const char *uid, int slot);

/* ------------------------------------------------------------------------
 * vCard export and display
 * ---------------------------------------------------------------------- */
/* The entry through the template form_dir + "/" + name; a process-wide
 * buffer, or null when the template cannot be read. */
const char *addr2vcard(ADB_ENTRY entry, const char *template_name);
/* The vCard text of the entry the 39 texts make (process-wide buffer). */
const char *vcard_gen2(const char *a1, const char *a2, const char *fname, const char *lname, const char *a5,
                       const char *email, const char *occ, const char *country, const char *city,
                       const char *a10, const char *url, const char *photo, const char *address,
                       const char *company, const char *home_tel, const char *office_tel, const char *fax,
                       const char *birthday, const char *a19, const char *a20, const char *a21,
                       const char *a22, const char *a23, const char *home_zip, const char *home_prefecture,
                       const char *home_city, const char *home_tel2, const char *home_fax,
                       const char *company_zip, const char *company_prefecture, const char *company_city,
                       const char *company_addr, const char *company_url, const char *company_email,
                       const char *company_tel2, const char *memo, const char *pager, const char *a38,
                       const char *mobil);
/* Reads a vCard (changed in place) into entry; fields it has no property
 * for keep their value. Nothing for a null text. */
void vcard_to_entry(char *vcard, ADB_ENTRY *entry);
/* Writes template_text, expanded with the card's values, to stdout. */
void disp_vcard(char *vcard, const char *template_text);
/* Writes the language's "np/vcard.dat", expanded with entry, to stdout. */
void show_vcard(const ADB_ENTRY *entry);

TW_API_END
#ifdef __cplusplus
}
#endif

#endif /* TARNWICK_PERSONAL_H */
