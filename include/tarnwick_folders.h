/*
 * Tarnwick folders: each user's folder table ".FOLDER" in the home
 * directory, an array of 292-byte records, one per folder, in sibling
 * order. A folder is named by its x-name ("@" the inbox, "@.sent",
 * "@.draft", "@.trash", "@.spam", "@.backup", "@.%02d" for folders users
 * make); its message index is "<home>/<x-name>.DIR". The five default
 * folders always open the table; their titles and captions are language
 * keys, translated (lang_env with the user's language) on reading.
 *
 * Results named "unit storage" below are process-wide buffers that stay
 * valid until the next call of the same kind; the functions are for
 * single-threaded callers. All functions are plain C; none of them throws.
 */
#ifndef TARNWICK_FOLDERS_H
#define TARNWICK_FOLDERS_H

#include <stddef.h>
#include <stdint.h>

#include "tarnwick_api.h"

#ifdef __cplusplus
extern "C" {
#endif
TW_API_BEGIN

#define FOLDER_REC_SIZE 292
/* The default folders that open every table (inbox, sent, draft, trash,
 * spam). */
#define FOLDER_DEFAULT_COUNT 5

/* kind bits */
#define FOLDER_KIND_DEFAULT 0x04    /* title/caption are language keys; fixed */
#define FOLDER_KIND_ON_REQUEST 0x08 /* in option lists only when asked */
/* quota_flags bits */
#define FOLDER_QUOTA_NOT_COUNTED 0x01
/* mode bit of folder_load_all: keep the stored keys of default folders */
#define FOLDER_LOAD_KEYS 0x01

/* One folder. Text fields are NUL-terminated and NUL-padded within their
 * width; next_xindex is little-endian in the file. */
typedef struct FolderRecord {
    char xdir[32];       /* x-name */
    char parent[32];     /* parent's x-name; empty at the top level */
    char title[40];      /* shown name (a language key for a default folder) */
    uint8_t mark;        /* zero in the file; a "taken" mark in memory */
    uint8_t kind;        /* FOLDER_KIND_* */
    uint8_t quota_flags; /* FOLDER_QUOTA_* */
    uint8_t reserved1[21];
    uint32_t next_xindex; /* first record only: next user folder number to try */
    uint8_t reserved2[12];
    char caption[80]; /* longer title (a language key for a default folder) */
    uint8_t reserved3[4];
    uint8_t pop3_opt; /* 1 or 2; 0: the default applies */
    uint8_t reserved4;
    uint8_t flag; /* 1 or 2; 0: the default applies */
    uint8_t reserved5;
    uint8_t pwd_flag; /* password flag bits; 0x01 and 0x02 exclude each other */
    uint8_t charset;  /* charset value of title and caption; 0 for default folders */
    uint8_t reserved6[58];
} FolderRecord;

/* ---- loading ------------------------------------------------------------ */

/* The whole table as stored (free with folder_mem_unload) and its record
 * count; null with *count 0 when the file is missing, empty, unreadable or
 * holds no whole record. */
FolderRecord *folder_mem_load(const char *uid, int *count);
void folder_mem_unload(FolderRecord *recs);

/* The records in tree order: each folder followed by its descendants,
 * siblings in file order (free with folder_unload_all). Creates or repairs
 * the table first (default_folders_create). *count is the number of stored
 * records; records whose parent is missing stay zeroed at the end. A user
 * who does not exist gets the default table in memory (5 records plus an
 * empty one). mode FOLDER_LOAD_KEYS keeps the language keys of default
 * folders. Null on failure. */
FolderRecord *folder_load_all(const char *uid, int *count, int mode);
void folder_unload_all(FolderRecord *recs);

/* (file size + 1) / 292; 0 for an empty file or a null/empty ID; -1 when
 * the file cannot be opened. Takes a shared lock, which inside a writer of
 * the same process nests under the writer's exclusive one. */
int folder_count(const char *uid);

/* Makes sure the table begins with the five default folders: creates it
 * (with "MSGS" and the default index files) or repairs it. 0 when the
 * table is in order, -1 when a new table cannot be created, -2 for a null,
 * empty or refused user ID. */
int default_folders_create(const char *uid);

/* ---- lookups ------------------------------------------------------------ */

/* A new copy of the folder's record (caller frees; default folders with
 * translated title and caption), or null. */
FolderRecord *folder_get(const char *uid, const char *xname);
/* The x-name (unit storage) of the first record whose title (translated
 * for default folders) is title, under parent when parent is not null ("":
 * top level); null when none. */
char *folder_find(const char *uid, const char *parent, const char *title);
/* Position (from 0) of the first record named xname, reading records from
 * the descriptor's current position; -1 when none. */
int folder_xdir2fid(int fd, const char *xname);
/* Depth of a folder in recs: 0 at the top level. */
int folder_level(const FolderRecord *recs, int count, const char *xname);
/* "/Inbox/Projects" (unit storage; "" for an unknown x-name). */
char *folder_fullpath(const char *uid, const char *xname);
/* "inbox/Projects": no leading "/", the inbox always "inbox". */
char *folder_imappath(const char *uid, const char *xname);
/* The x-name (unit storage) whose full path is path, or null. A path
 * starting with "/inbox" in any case also matches with the inbox's
 * translated title in its place. */
char *folder_getxname(const char *uid, const char *path);
/* The folder's title (unit storage, at most 511 bytes) or null. *caption
 * (when caption is not null) is pointed at an 80-byte unit buffer that
 * receives the caption. Converted from the record's charset to charset
 * when both are non-zero. */
char *ML_folder_info_get(const char *uid, const char *xname, char **caption, int charset);
char *folder_title(const char *uid, const char *xname, char **caption);

/* ---- option bytes (in memory; folder_update writes them back) ------------ */

/* pop3_opt / flag, or the default: the default table's value for a default
 * folder, else 2 (pop3_opt) / 1 (flag). 0 for a null record. */
int folder_pop3_opt_get(const FolderRecord *rec);
int folder_flag_get(const FolderRecord *rec);
/* Bit 0x01 sets 0x01 and clears 0x02; else bit 0x02 sets 0x02 and clears
 * 0x01; else nothing. */
void folder_flag_set(FolderRecord *rec, int bits);
void folder_flag_unset(FolderRecord *rec, int bits);
/* As folder_flag_set on pwd_flag, except that other bits are added. */
void folder_pwd_flag_set(FolderRecord *rec, int bits);
void folder_pwd_flag_unset(FolderRecord *rec, int bits);

/* ---- changing the table ------------------------------------------------- */
/* Each change rewrites ".FOLDER" whole under its exclusive lock; checks run
 * on the records read under that lock. Results: 1 done, 0 failed or
 * refused, negative codes as stated. */

/* Adds a folder under parent (null: title unique in the whole table; "":
 * top level). -1 too many folders (MAX_FOLDER), -2 title taken, -3 parent
 * not found; 0 bad arguments, unsafe title, a tree deeper than 100 levels,
 * or a failed write. */
int ML_folder_add(const char *uid, const char *parent, const char *title, int charset);
int folder_add(const char *uid, const char *parent, const char *title);
/* The parent as a display path (null: top level); -3 when it names none. */
int ML_folder_Xadd(const char *uid, const char *path, const char *title, int charset);
int folder_Xadd(const char *uid, const char *path, const char *title);
/* Writes rec over the folder's record; the x-name, and for a default folder
 * the stored title, caption, kind and quota flags, are kept. */
int folder_update(const char *uid, const char *xname, FolderRecord rec);
/* -3 folder missing or default, -2 title taken among its siblings. */
int ML_folder_update_title(const char *uid, const char *xname, const char *title, int charset);
int folder_update_title(const char *uid, const char *xname, const char *title);
int ML_folder_Xrename(const char *uid, const char *path, const char *title, int charset);
int folder_Xrename(const char *uid, const char *path, const char *title);
/* 1 when start is target or walking up from start reaches target (records
 * given, or loaded when recs is null). */
int folder_loop(const FolderRecord *recs, int count, const char *uid, const char *start, const char *target);
/* New parent "" for the top level. 0 a loop or a tree deeper than 100; -3
 * folder or parent missing, or a default folder; -2 title taken there. */
int folder_move(const char *uid, const char *parent, const char *xname);
/* Paths; "/" for the top level. */
int folder_Xmove(const char *uid, const char *parent_path, const char *path);
/* Removes an empty, childless, non-default folder and its index file. */
int folder_del(const char *uid, const char *xname);
/* Moves the folder under "@.trash". */
int folder_del_tree(const char *uid, const char *xname);
int folder_Xdel(const char *uid, const char *path);
/* Empties the trash's subtree; keep 0 also removes the emptied subfolders. */
int folder_trash_purge(const char *uid, int keep);
/* Empties and removes the folder and its subtree. */
int folder_purge_subfolder(const char *uid, const char *xname);
/* Moves the folder's messages to the trash and its subfolders under it. */
int folder_delete_subfolder(const char *uid, const char *xname);
int folder_swap_up(const char *uid, const char *xname);
int folder_swap_down(const char *uid, const char *xname);
int is_allow_fdr_swp_up(const FolderRecord *recs, int count, const char *uid, const char *xname);
int is_allow_fdr_swp_dwn(const FolderRecord *recs, int count, const char *uid, const char *xname);
int is_folder_have_child(const char *uid, const char *xname);

/* ---- option lists (printed to standard output) ----------------------------- */
/* mask 0x01 default folders, 0x04 the others, 0x02 also kind 0x08. */
void MFOLDER_FolderOptList(const char *uid, const char *selected, int mask);
void html_folderopt(const char *uid, const char *selected);
/* For the current user (session.user_addr): mask 5, mask 4. Return 0. */
int folder_print_list(const char *selected);
int MFOLDER_UserFolderOptList(const char *selected);
void wml_folderopt(const char *uid);

TW_API_END
#ifdef __cplusplus
}
#endif

#endif
