// Mailbox handles: opening a user mailbox, an index file given by path or a
// news board; closing; and the index calls through the handle's one-record
// cache. The cache serves the get-then-update sequences of one request: a
// hit never extends its 3 seconds, and every change through the handle
// empties it, so it never hands out a record older than the handle's last
// change.
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "foundation/host/clock.h"
#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "mailstore/mbx_internal.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"

namespace {

// Zeroes every field, cache included, and then resets the index handle through MIDX_HandleClear.
void Clear(MBX_HANDLE *h) {
    memset(h, 0, sizeof *h);
    MIDX_HandleClear(&h->idx);
}

// Opens the index at path for a handle whose names are set. allow_queue
// passes flag 16 on as the queue mode bit.
int OpenIndex(MBX_HANDLE *h, const char *path, int flags, bool allow_queue, int midx_extra) {
    // The mode always carries JOURNAL. Only the RDONLY and WRITE bits of flags pass through, plus
    // QUEUE when allowed: WRITE|QUEUE with allow_queue false gives JOURNAL|WRITE.
    int mode = MIDX_MODE_JOURNAL | (flags & (MBX_FLAG_RDONLY | MBX_FLAG_WRITE)) | midx_extra;
    if (allow_queue) mode |= flags & MBX_FLAG_QUEUE;
    struct stat st;
    // The stat comes before the open so that idx_created can tell whether a write open made the
    // index; closing a new message then syncs the index's directory once.
    bool existed = ::stat(path, &st) == 0;
    h->flags = flags;
    int rc = MIDX_Open(&h->idx, path, mode);
    if (rc != 0) {
        // errno is saved across Clear so the caller sees the open's own error.
        int e = errno;
        Clear(h);
        errno = e;
        // Only a read-only open of a missing index maps to MBX_ENOIDX; write opens return
        // MIDX_Open's code.
        return (!(flags & MBX_FLAG_WRITE) && e == ENOENT) ? MBX_ENOIDX : rc;
    }
    h->idx_created = (!existed && (flags & MBX_FLAG_WRITE)) ? 1 : 0;
    return 0;
}

// Uses <= against the expiry, so a stored record is served through its last second; hits never
// move the expiry.
bool CacheHit(const MBX_HANDLE *h, const char *msgid) {
    return h->cache_id[0] && strcmp(h->cache_id, msgid) == 0 && tw::Now() <= h->cache_expiry;
}

// An id too long for cache_id empties the cache instead of storing a truncated key that could
// match a different id.
void CacheStore(MBX_HANDLE *h, const char *msgid, const MIDX_REC &rec) {
    if (!tw::CopyText(h->cache_id, msgid)) {
        mbx::CacheClear(h);
        return;
    }
    h->cache_rec = rec;
    h->cache_expiry = tw::Now() + mbx::kCacheSeconds;
}

bool IdOk(const char *msgid) { return msgid && *msgid; }

}  // namespace

namespace mbx {

// The handle is cleared before any check, so every early return leaves it zeroed.
int OpenUser(MBX_HANDLE *h, const char *user, const char *mbox, int flags, int midx_extra) {
    if (!h) return MIDX_EARG;
    Clear(h);
    if (!user || !*user || !mbox || !*mbox) return MIDX_EARG;
    if (user_exist(user) == 0) return MBX_EUSER;
    // A bad mailbox name is logged and reported as MBX_ENOIDX, not MIDX_EARG.
    if (!MBX_IsMboxNameValid(mbox)) {
        LOG_FileLine(TW_ErrorLog(), "MBX_Open: unsafed mbox name (%s/%s)", user, mbox);
        return MBX_ENOIDX;
    }
    // MBX_IdxFileGet returns its static buffer, so the path is consumed before any other call
    // could overwrite it.
    const char *path = MBX_IdxFileGet(user, mbox);
    if (!*path || !tw::CopyText(h->user, user)) return MBX_EUSER;
    tw::CopyText(h->mbox, mbox);
    h->kind = MBX_KIND_USER;
    return OpenIndex(h, path, flags, true, midx_extra);
}

}  // namespace mbx

extern "C" int MBX_Open(MBX_HANDLE *h, const char *user, const char *mbox, int flags) {
    return mbx::OpenUser(h, user, mbox, flags, 0);
}

// The flags are masked to RDONLY and WRITE, and the queue is disallowed, so file handles never
// open in queue mode.
extern "C" int MBX_FileOpen(MBX_HANDLE *h, const char *user, const char *path, int flags) {
    if (!h) return MIDX_EARG;
    Clear(h);
    if (!user || !*user || !path || !*path) return MIDX_EARG;
    if (user_exist(user) == 0) return MBX_EUSER;
    if (!tw::CopyText(h->user, user) || !tw::CopyText(h->path, path)) {
        Clear(h);
        return MIDX_EARG;
    }
    h->kind = MBX_KIND_FILE;
    return OpenIndex(h, path, flags & (MBX_FLAG_RDONLY | MBX_FLAG_WRITE), false, 0);
}

extern "C" int MBX_BoardOpen(MBX_HANDLE *h, const char *board, int flags) {
    if (!h) return MIDX_EARG;
    Clear(h);
    char dir[TW_PATH_MAX], path[TW_PATH_MAX];
    if (MBX_BoardDirGet(board, dir) != 0) return MIDX_EARG;
    struct stat st;
    // The board directory must already exist as a directory; its index is "<dir>/" followed by the
    // index suffix.
    if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return MBX_ENOBOARD;
    size_t n = strlen(dir);
    // The length check counts the slash and the terminator.
    if (n + 1 + strlen(tw::layout::kIndexSuffix) >= sizeof path || !tw::CopyText(h->board, board))
        return MIDX_EARG;
    memcpy(path, dir, n);
    path[n] = '/';
    strcpy(path + n + 1, tw::layout::kIndexSuffix);
    h->kind = MBX_KIND_BOARD;
    return OpenIndex(h, path, flags & (MBX_FLAG_RDONLY | MBX_FLAG_WRITE), false, 0);
}

// Empties the cache but keeps the names, kind and flags.
extern "C" int MBX_Close(MBX_HANDLE *h) {
    if (!h) return MIDX_EARG;
    int rc = MIDX_Close(&h->idx);
    mbx::CacheClear(h);
    return rc;
}

extern "C" int MBX_IdxGet(MBX_HANDLE *h, const char *msgid, MIDX_REC *out) {
    if (!h || !IdOk(msgid) || !out) return MIDX_EARG;
    // A hit returns the cached copy without reading the index; a miss stores what it reads.
    if (CacheHit(h, msgid)) {
        *out = h->cache_rec;
        return 0;
    }
    int rc = MIDX_RecGet(&h->idx, msgid, out);
    if (rc == 0) CacheStore(h, msgid, *out);
    return rc;
}

extern "C" int MBX_IdxPut(MBX_HANDLE *h, MIDX_REC *rec) {
    if (!h || !rec) return MIDX_EARG;
    // Each change empties the cache before the index call, even when that call then fails.
    mbx::CacheClear(h);
    return MIDX_RecPut(&h->idx, rec);
}

extern "C" int MBX_IdxUpd(MBX_HANDLE *h, const char *msgid, const MIDX_REC *rec) {
    if (!h || !IdOk(msgid) || !rec) return MIDX_EARG;
    mbx::CacheClear(h);
    return MIDX_RecUpd(&h->idx, msgid, rec);
}

extern "C" int MBX_IdxDel(MBX_HANDLE *h, const char *msgid) {
    if (!h || !IdOk(msgid)) return MIDX_EARG;
    mbx::CacheClear(h);
    return MIDX_RecDel(&h->idx, msgid);
}

extern "C" int MBX_MsgFlagUpd(MBX_HANDLE *h, const char *msgid, uint32_t mask, int clear) {
    if (!h || !IdOk(msgid)) return MIDX_EARG;
    mbx::CacheClear(h);
    return MIDX_XModeUpd(&h->idx, msgid, mask, clear, nullptr);
}

extern "C" int MBX_InfoGet(MBX_HANDLE *h, MIDX_INFO *out) {
    if (!h || !out) return MIDX_EARG;
    // Lock operation 0 is passed; MBX_InfoLockGet passes the caller's.
    return MIDX_InfoGet(&h->idx, out, 0);
}

extern "C" int MBX_InfoLockGet(MBX_HANDLE *h, MIDX_INFO *out, int lock_op) {
    if (!h || !out) return MIDX_EARG;
    return MIDX_InfoGet(&h->idx, out, lock_op);
}
