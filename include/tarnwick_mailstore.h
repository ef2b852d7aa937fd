/*
 * Tarnwick mail store: per-folder message index files, index queries and
 * sorting; later families (mailbox and message files, message operations,
 * tags/labels/result sets, search-module configuration) add to this header.
 *
 * All functions are plain C; none of them throws. Status codes of the index
 * family: 0 success (or a count), -1 I/O failure (logged), -2 bad argument,
 * -3 record not found, -4 out of range, -5 record may not be deleted,
 * -6 handle opened read-only (named below).
 */
#ifndef TARNWICK_MAILSTORE_H
#define TARNWICK_MAILSTORE_H

#define MIDX_OK 0
#define MIDX_EIO (-1)
#define MIDX_EARG (-2)
#define MIDX_ENOTFOUND (-3)
#define MIDX_ERANGE (-4)
#define MIDX_EKEEP (-5)
#define MIDX_ERDONLY (-6)

#include <stddef.h>
#include <stdint.h>

#include "tarnwick_api.h"

#ifdef __cplusplus
extern "C" {
#endif
TW_API_BEGIN

/* ========================================================================
 * Mail index file (midx)
 * ====================================================================== */

/* Geometry of an index file: blocks of 2016 slots. */
#define MIDX_BLOCK_SIZE 613120
#define MIDX_BLOCK_SLOTS 2016
#define MIDX_HDR_SIZE 256
#define MIDX_META_SIZE 8
#define MIDX_RAW_OFFSET 16384
#define MIDX_REC_SIZE 296

/* Open mode bits. */
#define MIDX_MODE_RDONLY 1
#define MIDX_MODE_WRITE 2
#define MIDX_MODE_JOURNAL 4
#define MIDX_MODE_QUEUE 16
/* With MIDX_MODE_WRITE: fail (-1, errno EWOULDBLOCK) instead of waiting
 * while another process holds the index lock. */
#define MIDX_MODE_NOWAIT 32

/* Flag bits known to the store. */
#define MIDX_FLAG_KEEP 0x00001000u  /* may not be deleted */
#define MIDX_FLAG_INUSE 0x04000000u /* added to every written record */
#define MIDX_FLAG_NOTE 0x08000000u  /* a note file belongs to the message */

/* Index record (296 bytes on disk, little-endian). */
typedef struct MIDX_REC {
    int32_t date;        /* seconds since the epoch */
    uint32_t flags;
    int32_t size;        /* message size in bytes */
    uint8_t misc[3];     /* not interpreted by the index */
    uint8_t bucket;      /* bucket directory of the message file */
    char name[20];       /* message file name, NUL-terminated */
    uint8_t data[256];   /* not interpreted by the index */
    int32_t index;       /* the record's own index, set by put and queries */
} MIDX_REC;

/* Block meta header (256 bytes). */
typedef struct MIDX_HDR {
    uint32_t init;       /* 1 once initialised */
    int32_t count;       /* slots used (live and deleted) */
    int32_t deleted;     /* slots whose record was deleted */
    int32_t size;        /* sum of the live records' sizes */
    int32_t hint;        /* slot hint, not read by the store */
    uint8_t zero1[12];
    int32_t flagcount[32];
    uint8_t zero2[96];
} MIDX_HDR;

/* Slot metadata (8 bytes): flags with the in-use bit (0 = empty), date. */
typedef struct MIDX_META {
    uint32_t flags;
    int32_t date;
} MIDX_META;

/* Summary of an index (136 bytes). */
typedef struct MIDX_INFO {
    int32_t size;        /* total size of the live records */
    int32_t count;       /* live records */
    int32_t flagcount[32];
} MIDX_INFO;

/* One slot as seen by the windowed query (12 bytes). */
typedef struct MIDX_ENTRY {
    int32_t index;
    uint32_t flags;
    int32_t date;
} MIDX_ENTRY;

/* Rollback journal of a handle: images saved before a write, replayed when
 * a later write of the same operation fails (mode bit 4). */
#define MIDX_RB_LENGTH 1
#define MIDX_RB_HDR 2
#define MIDX_RB_META 4
#define MIDX_RB_REC 8
typedef struct MIDX_JOURNAL {
    int64_t length;
    int64_t hdr_off;
    uint8_t hdr[MIDX_HDR_SIZE];
    int64_t rec_off;
    uint8_t rec[MIDX_REC_SIZE];
    int64_t meta_off;
    uint8_t meta[MIDX_META_SIZE];
    int32_t armed;
} MIDX_JOURNAL;

/* Index handle, owned by the caller. A cleared or closed handle holds -1 as
 * its descriptor; only a handle that MIDX_Open set up is ever closed. */
typedef struct MIDX_HANDLE {
    void *fp;            /* stream variant: never set up, kept for layout */
    int fd;
    int mode;
    MIDX_JOURNAL rb;
    char path[512];
    int fdmode;          /* set by MIDX_Open while the descriptor is ours */
} MIDX_HANDLE;

/* Sets a handle to the closed state (descriptor -1). */
void MIDX_HandleClear(MIDX_HANDLE *h);
int MIDX_Open(MIDX_HANDLE *h, const char *path, int mode);
int MIDX_Close(MIDX_HANDLE *h);

int MIDX_RecPut(MIDX_HANDLE *h, MIDX_REC *rec);
int MIDX_RecGet(MIDX_HANDLE *h, const char *msgid, MIDX_REC *out);
int MIDX_RecDel(MIDX_HANDLE *h, const char *msgid);
int MIDX_RecUpd(MIDX_HANDLE *h, const char *msgid, const MIDX_REC *rec);
int MIDX_XModeUpd(MIDX_HANDLE *h, const char *msgid, uint32_t mask, int clear, MIDX_REC *old_out);
/* Rewrites the index from n records through a temporary file that replaces
 * the old one only when complete; on failure the old index stays (-1). */
int MIDX_Recreate(MIDX_HANDLE *h, const MIDX_REC *recs, int n);

/* Summary of all blocks; lock_op (1 or 2) locks the file meanwhile. -1 when
 * a header cannot be read. */
int MIDX_InfoGet(MIDX_HANDLE *h, MIDX_INFO *out, int lock_op);
int MIDX_MetaHdrGet(MIDX_HANDLE *h, int block, MIDX_HDR *out);
int MIDX_BlkNumGet(MIDX_HANDLE *h);

/* Consistency of the counters with the slots: 0 when every block agrees,
 * else the number of blocks that do not; -1 on I/O failure. */
int MIDX_Verify(MIDX_HANDLE *h);
/* Recounts every block from its slots and rolls back an unfinished append
 * (writable handle). The number of blocks rewritten, or -1 / -6. */
int MIDX_Repair(MIDX_HANDLE *h);

/* Message IDs: base-64 digits of the index, "_", the record name. */
const char *MIDX_MsgIDGen(int index, const char *name);
int MIDX_MsgIDParse(const char *msgid, int *index, char *name);
int MIDX_IsMsgIDValid(const char *msgid);
/* 1 when name is usable as a record name (1-16 printable characters, no
 * "/", not "." or ".."), else 0. */
int MIDX_IsNameValid(const char *name);

/* ------------------------------------------------------------------------
 * Block read cache
 * ---------------------------------------------------------------------- */
#define MBRD_WINDOWS 16
#define MBRD_WINDOW_SIZE 65536
#define MBRD_SEEK_SET 1
#define MBRD_SEEK_CUR 2

typedef struct MBRD_WINDOW {
    int64_t start;
    int64_t end;
    char *buf;
} MBRD_WINDOW;

typedef struct MBRD_CTX {
    MIDX_HANDLE *h;
    int mode;
    MBRD_WINDOW win[MBRD_WINDOWS];
    int64_t pos;
} MBRD_CTX;

int MBRD_Init(MBRD_CTX *ctx, MIDX_HANDLE *h, int mode);
int MBRD_Seek(MBRD_CTX *ctx, int64_t offset, int whence);
int MBRD_Read(MBRD_CTX *ctx, void *buf, int len, int reserved);
int MBRD_Close(MBRD_CTX *ctx);

/* ========================================================================
 * Index queries and sorting
 * ====================================================================== */
#define MIDX_SORT_NEWEST 1
#define MIDX_SORT_OLDEST 2

/* Every live record in file order; info (may be null) gets the summary.
 * Lists are freed by the caller with free(). */
int MIDX_RecListGet(MIDX_HANDLE *h, MIDX_REC **list, int *count, MIDX_INFO *info);
int MIDX_RecListGetByRange(MIDX_HANDLE *h, int from, int to, int sort, int filter, MIDX_REC **list, int *count,
                           int *total);
int MIDX_RecListGetByPage(MIDX_HANDLE *h, int page, int page_size, int sort, MIDX_REC **list, int *count,
                          int *pages, int *total);
int MIDX_RecListGetByTime(MIDX_HANDLE *h, int32_t from_time, int32_t to_time, int filter, MIDX_REC **list,
                          int *count);

/* Pages by sender and by subject, over records in the delivery layout
 * (mailbox family, MBX_Deliver). Such a record carries two sort keys of 16
 * bytes in its caller part (offsets in mailstore/midx_keys.h): the local
 * part of the first From address, and the subject without leading "Re:",
 * "Fwd:", "Fw:" and "[list]" tags, both ASCII case-folded and cut to 16
 * bytes. Order: marked records by key, equal keys by the stored field (byte
 * order), then by file order; records without the layout mark after them,
 * newest first, then by file order. A marked record whose keys were never
 * written is keyed from its fields as it is read. */
#define MIDX_KEY_SENDER 1
#define MIDX_KEY_SUBJECT 2
/* Writes both keys of a record in the delivery layout from its sender and
 * subject; 0, or -2 for a null record or one without the layout mark. */
int MIDX_SortKeysSet(MIDX_REC *rec);
/* Positions from..to (0-based, inclusive) of the live records in the order of
 * key; total (may be null) gets the live count. Returns the number delivered,
 * -2 for a null handle or list, an unknown key or to < from, -4 when from is
 * not below the live count, -1 on a failed read or allocation. */
int MIDX_RecListGetByKey(MIDX_HANDLE *h, int key, int from, int to, MIDX_REC **list, int *count, int *total);

/* compare(ctx1, ctx2, a, b): negative, zero or positive. */
typedef int32_t (*IDX_CMP)(void *ctx1, void *ctx2, const void *a, const void *b);
void idx_qsort(void *base, size_t count, size_t size, void *ctx1, void *ctx2, IDX_CMP cmp);
int idx_mergesort(void *base, size_t count, size_t size, void *ctx1, void *ctx2, IDX_CMP cmp);

/* ========================================================================
 * Mailboxes and message files (mbx)
 *
 * Status codes: 0 success, -1 failure, -2 bad argument, -3 no such user,
 * -4 no index file (read-only open, or the destination of a move) or an
 * unsafe mailbox name, -6 read-only mailbox, -7 message or note file
 * missing, -8 no such board, -9 protected message (MIDX_FLAG_KEEP).
 * ====================================================================== */
#define MBX_EUSER (-3)
#define MBX_ENOIDX (-4)
#define MBX_ERDONLY (-6)
#define MBX_ENOFILE (-7)
#define MBX_ENOBOARD (-8)
#define MBX_EKEEP (-9)

/* Open flags. */
#define MBX_FLAG_RDONLY 1
#define MBX_FLAG_WRITE 2
#define MBX_FLAG_QUEUE 16

#define MBX_KIND_USER 0
#define MBX_KIND_FILE 1
#define MBX_KIND_BOARD 2

/* A mailbox name: "@" and at most 15 letters, digits, ".", "_" or "-",
 * without "..". */
#define MBX_NAME_MAX 16

/* Mailbox handle, owned by the caller. */
typedef struct MBX_HANDLE {
    char user[256];
    char mbox[MBX_NAME_MAX + 1];
    char path[512];          /* index file (kind 1) */
    char board[265];         /* board name (kind 2) */
    int flags;
    int kind;
    MIDX_HANDLE idx;
    /* one-record cache */
    char cache_id[32];
    MIDX_REC cache_rec;
    int64_t cache_expiry;
    int idx_created;         /* this open made the index file */
} MBX_HANDLE;

/* Message context: created by MBX_MsgCreate, MBX_MsgOpen or
 * MBX_MsgFileOpen, freed by MBX_MsgClose. It refers to the caller's
 * mailbox handle, which must outlive it. */
typedef struct MBX_MSG MBX_MSG;

int MBX_Open(MBX_HANDLE *h, const char *user, const char *mbox, int flags);
int MBX_FileOpen(MBX_HANDLE *h, const char *user, const char *path, int flags);
int MBX_BoardOpen(MBX_HANDLE *h, const char *board, int flags);
int MBX_Close(MBX_HANDLE *h);
/* 1 when name is a safe mailbox name (see MBX_NAME_MAX), else 0. */
int MBX_IsMboxNameValid(const char *name);

/* Index access through the one-record cache (3 seconds; a hit does not
 * extend it; every change empties it). */
int MBX_IdxGet(MBX_HANDLE *h, const char *msgid, MIDX_REC *out);
int MBX_IdxPut(MBX_HANDLE *h, MIDX_REC *rec);
int MBX_IdxUpd(MBX_HANDLE *h, const char *msgid, const MIDX_REC *rec);
int MBX_IdxDel(MBX_HANDLE *h, const char *msgid);
int MBX_MsgFlagUpd(MBX_HANDLE *h, const char *msgid, uint32_t mask, int clear);
int MBX_InfoGet(MBX_HANDLE *h, MIDX_INFO *out);
int MBX_InfoLockGet(MBX_HANDLE *h, MIDX_INFO *out, int lock_op);

/* Lists (freed by the caller with free()). */
typedef int (*MBX_FILTER)(const MIDX_REC *rec, void *arg);
typedef int (*MBX_COMPARE)(const void *a, const void *b);
int MBX_IdxListGet(MBX_HANDLE *h, int from, int to, int sort, MIDX_REC **list, int *count);
int MBX_IdxListGetByFlag(MBX_HANDLE *h, int from, int to, int sort, int filter, MIDX_REC **list, int *count,
                         int *total);
int MBX_IdxListGetByTime(MBX_HANDLE *h, int32_t from_time, int32_t to_time, int filter, MIDX_REC **list,
                         int *count);
int MBX_IdxListGetAll(MBX_HANDLE *h, MBX_FILTER filter, MBX_COMPARE compare, void *arg, MIDX_REC **list,
                      int *count);
int MBX_IdxLoad(const char *user, const char *mbox, MIDX_REC **list, int *count);
int MBX_IdxLoadByFlag(const char *user, const char *mbox, int filter, MIDX_REC **list, int *count);
void MBX_IdxFlagsCnt(const MIDX_REC *recs, int count, int counters[32]);
int MBX_MailFlagIdxGet(uint32_t flag);

/* Names and paths. Path functions give 0, or -2 (out emptied) when an
 * argument is missing, the record's name is not a plain file name of 1 to
 * 19 printable bytes, or the path does not fit. */
char *MBX_StorageDirGet(int storage, char *out, size_t size);
char *MBX_IdxFileGet(const char *user, const char *mbox);
int MBX_MsgFileGet(const MBX_HANDLE *h, const MIDX_REC *rec, char *out, size_t size);
int MBX_MsgFileGet2(const char *user, const MIDX_REC *rec, char *out, size_t size);
int MBX_NoteFileGet(const MBX_HANDLE *h, const MIDX_REC *rec, char *out, size_t size);
int MBX_IsRecNameValid(const char *name);
char *MBX_MsgIDGen(const MIDX_REC *rec, char *out, size_t size);
char *MBX_MsgIDGen2(const char *name, int index, char *out, size_t size);
int MBX_MsgIDParse(const char *msgid, int *index, char *name);
char *MBX_TagResNameGen(const char *mbox, const char *name, char *out, size_t size);
/* The board directory of a board name into out (TW_PATH_MAX bytes): 0, -2
 * for an unsafe name or an unknown domain. */
int MBX_BoardDirGet(const char *board, char *out);
int MBX_FreeBucketGet(const char *msgdir);
int MBX_GetNewFile(const char *dir, int kind, char *out, size_t size, int *bucket);

/* Messages. */
MBX_MSG *MBX_MsgCreate(MBX_HANDLE *h);
MBX_MSG *MBX_MsgOpen(MBX_HANDLE *h, const char *msgid);
MBX_MSG *MBX_MsgFileOpen(const char *path, const char *mode);
int MBX_MsgRead(MBX_MSG *m, void *buf, int len);
int MBX_MsgWrite(MBX_MSG *m, const void *buf, int len);
int MBX_MsgPrintf(MBX_MSG *m, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
long MBX_MsgTell(MBX_MSG *m);
int MBX_MsgTrunc(MBX_MSG *m, long len);
long MBX_MsgSizeGet(MBX_MSG *m);
int MBX_MsgReadAll(MBX_MSG *m, char **buf, int *len);
int MBX_MsgRecSet(MBX_MSG *m, const MIDX_REC *rec);
int MBX_MsgRecGet(MBX_MSG *m, MIDX_REC *out);
/* A new message (created by MBX_MsgCreate) with a record enters the index
 * only once its file is written whole and, with MAIL_SYNC on (the default;
 * "MAIL_SYNC=0" in etc/roduva.conf turns it off for tests and benchmarks),
 * flushed to disk with its directory entries; the index is flushed after
 * the put. Otherwise the file is removed and no record is added. */
int MBX_MsgClose(MBX_MSG *m, int close_mbox);
int MBX_MsgGet(MBX_HANDLE *h, const char *msgid, char **buf, int *len);

/* Notes (at most 1048576 bytes). */
int MBX_NoteSet(MBX_HANDLE *h, const char *msgid, const char *text);
int MBX_NoteGet(MBX_HANDLE *h, const char *msgid, char **buf, int *len);
int MBX_NoteDel(MBX_HANDLE *h, const char *msgid);

/* Delivery: the message bytes become a durable message file and an index
 * record whose caller part follows the delivery layout (layout mark,
 * sender, subject, seen bit; mailstore/delivery_format.h). date 0 means
 * now. msgid_out (32 bytes, may be null) receives the new message ID.
 * 0; -6 for a read-only mailbox; -1 when the file cannot be created; the
 * codes of MBX_MsgClose. */
int MBX_Deliver(MBX_HANDLE *h, const void *data, size_t len, const char *sender, const char *subject, int seen,
                int32_t date, char *msgid_out);
/* Sender or subject of a record in the delivery layout (key 1 sender,
 * 2 subject); null for a record without the layout mark. */
const char *MBX_DeliveryKeyGet(const MIDX_REC *rec, int key);
/* Orders two records by that key, without regard to ASCII case; records
 * without the mark sort after marked ones. */
int MBX_DeliveryKeyCmp(const MIDX_REC *a, const MIDX_REC *b, int key);
/* The record flag that mirrors the seen bit of the delivery layout: the
 * index summary counts it (MIDX_INFO.flagcount at MBX_MailFlagIdxGet of it),
 * so a folder's read messages are counted without reading its records. */
#define MBX_DELIVERY_SEEN_FLAG 0x100u
/* The seen bit of a record in the delivery layout: 1 seen, 0 not seen, -1
 * for a record without the layout mark. */
int MBX_DeliverySeenGet(const MIDX_REC *rec);
/* Sets (seen 1) or clears (seen 0) the seen bit of a message of a mailbox
 * opened for writing; its lock makes the read and the rewrite of the record
 * one step. 0; -6 read-only; -2 a record without the layout mark; the codes
 * of MBX_IdxGet and MBX_IdxUpd. */
int MBX_DeliverySeenSet(MBX_HANDLE *h, const char *msgid, int seen);

/* Deletion and moves (within one user's mailboxes). */
int MBX_MsgDel(MBX_HANDLE *h, const char *msgid);
int MBX_MsgDelAll(MBX_HANDLE *h);
int MBX_MsgMove(MBX_HANDLE *h, const char *msgid, const char *dest);
int MBX_MsgsMove(MBX_HANDLE *h, const char (*msgids)[32], int count, const char *dest, int *moved);
int MBX_MsgMoveAll(MBX_HANDLE *h, const char *dest);

/* Removes the user's quota cache (".qcache" in the home); 0, also when
 * there was none. */
int quota_cache_clear(const char *user);

/* ------------------------------------------------------------------------
 * Account lifecycle and mailbox quota (accounts/lifecycle: they make and
 * count folders, so they sit with the mail store)
 * ---------------------------------------------------------------------- */
struct UserInfo; /* tarnwick_accounts.h */

/* 1 when the name is on its domain's "denyacc.list" (any case), else 0. */
int user_stopmatch(const char *uid);
/* 0 created; 1 the account exists (or another process is creating it); 3
 * creation failed and was rolled back. hint and ui may be null. */
int user_create(const char *uid, const char *passwd, const char *hint, uint32_t extra_quota, int level,
                const struct UserInfo *ui);
/* 1 removed, 0 no such account, -1 the home could not be removed. */
int user_remove(const char *uid);
/* 0 the user's APPLY.DB record was removed; -1 no file or no record. */
int delApplyUser(const char *uid);
/* One line "tag text [client]" (with the forwarded-for chain when it is a
 * list of addresses) in the registration log; 0 or -1. */
int log_userreg(const char *tag, const char *text);

/* Results of the last quota check in this process. */
extern int total_storage;  /* usage */
extern int total_mails;    /* messages counted when the cache was rebuilt, else 0 */
extern int64_t lastLogin;  /* modification time of the user's .passwd */

/* The level quota plus the password record's supplement; 100 times the
 * level-1 quota when the password file cannot be read. */
int get_quota(const char *uid);
/* Quota minus usage (may be negative); -1 without a .passwd. quota_check2
 * may empty the trash to make room for a message of size bytes. */
int quota_check(const char *uid);
int quota_check2(const char *uid, int size);
/* The number in the home's "dc/.quota", or 0. */
int quota_dc_usage(const char *uid);
/* A folder's live messages, those carrying flag 0x100, and its size (each
 * output optional, 0 first); 0, or -1 when the folder cannot be read.
 * count_mails2 also counts the flagged messages dated from `from`. */
int count_mails(const char *uid, const char *xname, int *count, int *flagged, int *size);
int count_mails2(const char *uid, const char *xname, int *count, int *flagged, int *flagged_since, int *size,
                 int32_t from);
/* ---- Tags: labels, marks and result sets ----
 * Two files in the user's home: ".tag_item" (labels) and ".tag_info" (marks:
 * label ID, resource type, resource name). Each is a 512-byte header (word 0
 * = 1) followed by fixed-size little-endian records. */
#define MTAG_HDR_SIZE 512
#define MTAG_ITEM_SIZE 2048
#define MTAG_MAP_SIZE 1024
#define MTAG_RES_SIZE 512       /* resource name slot (511 bytes kept) */
#define MTAG_MAX_LABELS 100
#define MTAG_TYPE_MESSAGE 1     /* resource "<mailbox>\t<message file name>" */

/* Open modes, one per file. */
#define MTAG_MODE_READ 1
#define MTAG_MODE_WRITE 2       /* exclusive lock; created with its header */
#define MTAG_MODE_NONE 4

/* Result codes. */
#define MTAG_OK 0
#define MTAG_EOPEN 1            /* a file failed to open or to be created */
#define MTAG_ENOMEM 2
#define MTAG_EARG 3
#define MTAG_ENOTFOUND 4
#define MTAG_EEXIST 5
#define MTAG_EFULL 6            /* the user already has 100 labels */
#define MTAG_EWRITE 7           /* a write failed; the file was left as before */
#define MTAG_ENOTOPEN 8         /* the file is not open, or not for writing */

typedef struct MTAG_LABEL {
    uint32_t id;                /* 1 or more */
    uint32_t charset;           /* host character-set value of the name */
    char name[512];             /* terminated, at most 511 bytes */
    char desc[1024];            /* terminated, at most 1023 bytes */
    char zero[504];
} MTAG_LABEL;

typedef struct MTAG_MAP {
    uint32_t tag;               /* label ID */
    uint32_t type;              /* resource type */
    char res[MTAG_RES_SIZE];    /* terminated, at most 511 bytes */
    char zero[504];
} MTAG_MAP;

/* One search hit: the marked resource and its whole label. */
typedef struct MRES_RESULT {
    char res[MTAG_RES_SIZE];
    MTAG_LABEL label;
} MRES_RESULT;

/* An open tag store. The arrays hold the files' records and follow every
 * change made through the handle. Open with MTAG_Open, always MTAG_Close. */
typedef struct MTAG_HANDLE {
    MTAG_LABEL *items;
    MTAG_MAP *maps;
    int item_count;
    int map_count;
    int item_fd;                /* -1 when not open */
    int map_fd;                 /* -1 when not open */
    int item_mode;
    int map_mode;
    char dir[512];              /* the directory holding both files */
} MTAG_HANDLE;

/* O_RDWR when mode has MTAG_MODE_WRITE, else O_RDONLY. */
int s_GetSysOpenFlag(int mode);

int MTAG_Open(MTAG_HANDLE *h, const char *dir, int item_mode, int map_mode);
int MTAG_Close(MTAG_HANDLE *h);

int MTAG_LblAdd(MTAG_HANDLE *h, uint32_t *id, const MTAG_LABEL *label);
int MTAG_LblAddEx(MTAG_HANDLE *h, uint32_t id, const MTAG_LABEL *label);
int MTAG_LblUpd(MTAG_HANDLE *h, uint32_t id, const MTAG_LABEL *label);
int MTAG_LblDel(MTAG_HANDLE *h, uint32_t id);
int MTAG_LblGet(MTAG_HANDLE *h, uint32_t id, MTAG_LABEL *label);
int MTAG_LblGetAll(MTAG_HANDLE *h, MTAG_LABEL **list, int *count);

/* Arrays of resource names are 512-byte slots; lists returned are new
 * arrays the caller frees (null when empty). */
int MTAG_MapAdd(MTAG_HANDLE *h, uint32_t tag, uint32_t type, const char *res);
int MTAG_MapDel(MTAG_HANDLE *h, uint32_t tag, uint32_t type, const char *res);
int MTAG_MapDelArr(MTAG_HANDLE *h, uint32_t tag, uint32_t type, const char (*res)[MTAG_RES_SIZE], int count);
int MTAG_MapDelByTag(MTAG_HANDLE *h, uint32_t tag);
int MTAG_MapDelByRes(MTAG_HANDLE *h, uint32_t type, const char *res);
int MTAG_MapDelByResPref(MTAG_HANDLE *h, uint32_t type, const char *prefix);
int MTAG_MapDelByResArr(MTAG_HANDLE *h, uint32_t type, const char (*res)[MTAG_RES_SIZE], int count);
int MTAG_MapUpdByRes(MTAG_HANDLE *h, uint32_t type, const char *old_res, const char *new_res, int prefix_mode);
int MTAG_MapUpdByResPref(MTAG_HANDLE *h, uint32_t type, const char *old_prefix, const char *new_prefix);
int MTAG_MapGetByTag(MTAG_HANDLE *h, uint32_t tag, MTAG_MAP **list, int *count);
int MTAG_MapGetByMix(MTAG_HANDLE *h, uint32_t tag, uint32_t type, MTAG_MAP **list, int *count);
int MTAG_MapGetByRes(MTAG_HANDLE *h, uint32_t type, const char *res, MTAG_MAP **list, int *count);
int MTAG_MapGetAll(MTAG_HANDLE *h, MTAG_MAP **list, int *count);

/* Labels of one user (each call opens and closes the store in the home). */
int MLBL_Create(const char *user, uint32_t *id, const MTAG_LABEL *label);
int MLBL_Modify(const char *user, uint32_t id, const MTAG_LABEL *label);
int MLBL_Remove(const char *user, uint32_t id);
int MLBL_Edit(const char *user, uint32_t id, MTAG_LABEL *label);
int MLBL_List(const char *user, MTAG_LABEL **list, int *count);

/* Marks and result sets of one user. */
int MRES_Mark(const char *user, uint32_t tag, uint32_t type, const char *res);
int MRES_MarkArr(const char *user, uint32_t tag, uint32_t type, const char (*res)[MTAG_RES_SIZE], int count);
int MRES_Unmark(const char *user, uint32_t tag, uint32_t type, const char *res);
int MRES_UnmarkArr(const char *user, uint32_t tag, uint32_t type, const char (*res)[MTAG_RES_SIZE], int count);
int MRES_Clean(const char *user, uint32_t type, const char *res);
int MRES_CleanEx(const char *user, uint32_t type, const char *prefix);
int MRES_CleanArr(const char *user, uint32_t type, const char (*res)[MTAG_RES_SIZE], int count);
int MRES_Rename(const char *user, uint32_t type, const char *old_res, const char *new_res);
int MRES_RenameEx(const char *user, uint32_t type, const char *old_res, const char *new_res);
int MRES_PrefixRename(const char *user, uint32_t type, const char *old_res, const char *new_res);
int MRES_View(const char *user, uint32_t tag, MTAG_MAP **list, int *count);
int MRES_ViewEx(const char *user, uint32_t tag, uint32_t type, MTAG_MAP **list, int *count);
int MRES_Query(const char *user, uint32_t type, const char *res, MTAG_LABEL **labels, int *count);
/* Marks of every label whose name matches query (s_TextCompare with mode). */
int MRES_Search(const char *user, const char *query, uint32_t type, int query_charset, int mode,
                MRES_RESULT **results, int *count);

/* The same on a handle the caller keeps open across several calls. */
int MRES_Open(MTAG_HANDLE *h, const char *user, int item_mode, int map_mode);
int MRES_Close(MTAG_HANDLE *h);
int MRES_RenameEng(MTAG_HANDLE *h, uint32_t type, const char *old_res, const char *new_res);
int MRES_QueryEng(MTAG_HANDLE *h, uint32_t type, const char *res, MTAG_LABEL **labels, int *count);

/* 0 when query matches text (both converted to UTF-8 first). Mode bit 1
 * ignores ASCII case; bit 2 compares whole texts, else query is searched
 * for inside text. A null query matches anything in search mode (0) and
 * answers 2 in whole-text mode unless text is null too. */
int s_TextCompare(const char *query, int query_charset, const char *text, int text_charset, int mode);
/* text (in charset) as UTF-8 into buf (size bytes, always terminated): 0,
 * or 2 with buf empty when the conversion fails. */
int s_ConvertUTF8(char *buf, size_t size, const char *text, int charset);

/* ---- message operations by user and mailbox name --------------------------- */
/* Each call opens the mailbox, works through the handle and closes it. */
/* ID lists are arrays of 32-byte slots; the MSG_ forms take one ID. */
int MSG_IdxGet(const char *user, const char *mbox, const char *msgid, MIDX_REC *out);
/* The message file's path into path (size bytes); MBX_IdxGet's code. */
int MSG_FileGet(const char *user, const char *mbox, const char *msgid, char *path, size_t size);
/* The whole message (*buf, caller frees) and its record; 0, or the open's
 * code. Outputs are null, 0 and zeroed when the message cannot be read. */
int MSG_Read(const char *user, const char *mbox, const char *msgid, char **buf, int *len, MIDX_REC *rec);
/* A plain file read whole; 0, or -1 when it cannot be opened. */
int MSG_FileRead(const char *path, char **buf, int *len);
/* Sets (clear 0) or clears the mask's flag bits; 0. */
int MSG_FlagSet(const char *user, const char *mbox, const char *msgid, uint32_t mask, int clear);
int MSGS_FlagSet(const char *user, const char *mbox, const char (*ids)[32], int count, uint32_t mask, int clear);
/* Stores the label number in record byte 14; 0. */
int MSG_Label(const char *user, const char *mbox, const char *msgid, int label);
int MSGS_Label(const char *user, const char *mbox, const char (*ids)[32], int count, int label);
/* The code of the last note call. */
int MSG_NoteSet(const char *user, const char *mbox, const char *msgid, const char *text);
int MSGS_NoteSet(const char *user, const char *mbox, const char (*ids)[32], int count, const char *text);
int MSG_NoteDel(const char *user, const char *mbox, const char *msgid);
int MSGS_NoteDel(const char *user, const char *mbox, const char (*ids)[32], int count);
int MSG_NoteGet(const char *user, const char *mbox, const char *msgid, char **buf, int *len);
/* Moves the IDs from source to dest, or deletes them when dest is null or
 * empty; the marks of the messages that moved follow them, those of the
 * deleted ones go. 0; with one ID, the code of its failure (a move that
 * moved nothing, or the deletion's code). 0 and nothing done when source
 * and dest are the same name. */
int MSGS_Move(const char *user, const char *source, const char *dest, const char (*ids)[32], int count);
int MSG_Move(const char *user, const char *source, const char *dest, const char *msgid);
/* Deletes every message of source (protected ones stay) when dest is null
 * or empty, else moves them to dest. 0, or the open's code. */
int MSG_MoveAll(const char *user, const char *source, const char *dest);

TW_API_END
#ifdef __cplusplus
}
#endif

#endif /* TARNWICK_MAILSTORE_H */
