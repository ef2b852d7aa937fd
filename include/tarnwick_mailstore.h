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

/* compare(ctx1, ctx2, a, b): negative, zero or positive. */
typedef int32_t (*IDX_CMP)(void *ctx1, void *ctx2, const void *a, const void *b);
void idx_qsort(void *base, size_t count, size_t size, void *ctx1, void *ctx2, IDX_CMP cmp);
int idx_mergesort(void *base, size_t count, size_t size, void *ctx1, void *ctx2, IDX_CMP cmp);

TW_API_END
#ifdef __cplusplus
}
#endif

#endif /* TARNWICK_MAILSTORE_H */
