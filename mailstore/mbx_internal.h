// Internals shared by the mailbox sources (mbx_*.cpp): the message context,
// the name checks that guard every path built from a mailbox or a record,
// the record cache, the opening step the moves reuse with a bounded lock
// wait, bucket choice with its "directory just made" report, the flush
// setting and the closing step of a new message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarnwick_mailstore.h"

// The message context. It points at the caller's mailbox handle (never a
// copy): a copy would hold a second image of the index descriptor, which
// closing could release twice, and a record cache that goes stale.
struct MBX_MSG {
    MBX_HANDLE *mbx;        // null for a plain file (mode 2)
    int fd;
    int mode;               // 0 new message, 1 existing message, 2 plain file
    uint8_t bucket;
    char name[32];          // message file name
    char msgid[17];
    MIDX_REC rec;
    bool rec_set;
    bool write_failed;      // a write or truncation of a new message failed
    bool bucket_made;       // this create made the bucket directory
    bool msgdir_made;       // ... and the message directory
    char path[512];         // the message file
};

namespace mbx {

constexpr int kModeNew = 0;
constexpr int kModeExisting = 1;
constexpr int kModePlain = 2;
constexpr int kCacheSeconds = 3;

// A record name that may become a file name: 1 to 19 printable bytes
// (within the record's 20), no "/", not "." or "..".
bool RecNameOk(const char *name);
// The record's name as a terminated string (its field may lack the NUL).
void RecName(const MIDX_REC &rec, char (&out)[21]);

// Open for writing and not read-only.
bool Writable(const MBX_HANDLE *h);
void CacheClear(MBX_HANDLE *h);

// MBX_Open with extra index mode bits (MIDX_MODE_NOWAIT for moves).
int OpenUser(MBX_HANDLE *h, const char *user, const char *mbox, int flags, int midx_extra);

// The directory of a handle's message files: the board directory, or the
// user's "MSGS". false when it cannot be formed.
bool MsgDir(const MBX_HANDLE *h, char *out, size_t size);

// MBX_FreeBucketGet, telling whether it created the bucket directory.
int FreeBucket(const char *msgdir, bool *made);

// The flush setting: MAIL_SYNC in etc/roduva.conf, on unless "0".
bool SyncOn();

// MBX_MsgClose; put_out (may be null) receives the record as put.
int CloseMsg(MBX_MSG *m, int close_mbox, MIDX_REC *put_out);

}  // namespace mbx
