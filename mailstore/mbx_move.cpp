// Deleting messages and moving them between the mailboxes of one user.
//
// A move puts the records into the destination first, flushes the
// destination index once (unless MAIL_SYNC turns flushes off), and only
// then deletes them from the source, so neither a kill nor a power cut
// loses a message: at worst the records of the call in flight are live in
// both folders. A source record is deleted only after its put succeeded
// and was flushed; a failed flush deletes nothing from the source and takes
// the new destination records out again; a failed deletion is undone by
// deleting the new destination record. The destination index must exist
// already (the default folders are created on demand), so a mistyped name
// cannot swallow mail into a folder nobody lists. The source handle holds
// its index lock; the destination lock is only tried, for a bounded time,
// so two processes moving in opposite directions cannot wait for each
// other for ever: the later one gives up (-1) with nothing moved.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "mailstore/mbx_internal.h"
#include "foundation/host/clock.h"
#include "foundation/host/io.h"
#include "foundation/host/text.h"
#include "mailstore/search_conf.h"
#include "tarnwick_foundation.h"

namespace {

// The wait for a destination lock: one to one and a half seconds, drawn
// per move, so that of two processes waiting for each other one gives up
// first and the other goes on.
constexpr int64_t kDestWaitMs = 1000;
constexpr int64_t kDestWaitJitterMs = 500;
constexpr long kDestPollUs = 3000;

const char *const kDefaultFolders[] = {"@", "@.sent", "@.draft", "@.trash", "@.spam"};

bool DefaultFolder(const char *mbox) {
    for (const char *d : kDefaultFolders)
        if (strcmp(d, mbox) == 0) return true;
    return false;
}

// A source that may be moved from: writable, not a board.
int SourceCheck(const MBX_HANDLE *h) {
    if (!mbx::Writable(h) || h->kind == MBX_KIND_BOARD) return MBX_ERDONLY;
    return 0;
}

// The destination index is the source's own (names compared by content,
// through the paths they give).
bool SameIndex(const MBX_HANDLE *h, const char *dest) {
    const char *path = MBX_IdxFileGet(h->user, dest);
    return *path && strcmp(path, h->idx.path) == 0;
}

// Opens the destination for writing (queue lines when asked), waiting at
// most kDestWaitMs (plus jitter) for its lock.
int OpenDest(const MBX_HANDLE *src, const char *dest, bool queue, MBX_HANDLE *out, const char *who) {
    if (!MBX_IsMboxNameValid(dest)) return MBX_Open(out, src->user, dest, MBX_FLAG_WRITE);  // logs, -4
    const char *path = MBX_IdxFileGet(src->user, dest);
    struct stat st;
    if (!DefaultFolder(dest) && (!*path || ::stat(path, &st) != 0)) {
        LOG_FileLine(TW_ErrorLog(), "%s: destination has no index (%s/%s)", who, src->user, dest);
        return MBX_ENOIDX;
    }
    int flags = MBX_FLAG_WRITE | (queue ? MBX_FLAG_QUEUE : 0);
    uint16_t jitter = 0;
    TW_Random(&jitter, sizeof jitter);
    int64_t deadline = tw::MonotonicMs() + kDestWaitMs + jitter % kDestWaitJitterMs;
    for (;;) {
        int rc = mbx::OpenUser(out, src->user, dest, flags, MIDX_MODE_NOWAIT);
        if (rc != -1 || errno != EWOULDBLOCK) return rc;
        if (tw::MonotonicMs() >= deadline) {
            LOG_FileLine(TW_ErrorLog(), "%s: destination stays locked (%s/%s)", who, src->user, dest);
            return -1;
        }
        usleep(kDestPollUs);
    }
}

void LogRollback(const char *who, const MBX_HANDLE *dest, const char *id) {
    if (dest->kind == MBX_KIND_USER)
        LOG_FileLine(TW_ErrorLog(), "%s:rollback error (%s/%s/%s)", who, dest->user, dest->mbox, id);
    else
        LOG_FileLine(TW_ErrorLog(), "%s:rollback error (%s/%s)", who,
                     dest->kind == MBX_KIND_FILE ? dest->path : dest->board, id);
}

// A record put into the destination, waiting for its source deletion.
struct Put {
    char src_id[33];
    MIDX_REC rec;  // as put (its destination index set)
};

// Takes a put record out of the destination again.
void UndoPut(MBX_HANDLE *dest, const Put &p, const char *who) {
    char id[32];
    if (!MBX_MsgIDGen(&p.rec, id, sizeof id) || MBX_IdxDel(dest, id) != 0) LogRollback(who, dest, p.src_id);
}

// The second half of a move: once the destination index is on disk, the
// source records go. When the flush fails nothing is deleted from the
// source and the puts are undone (-1). Otherwise the code of the last
// failed deletion (its put undone), or 0; *done counts the moved records.
int FinishMove(MBX_HANDLE *h, MBX_HANDLE *dest, const std::vector<Put> &puts, const char *who, int *done) {
    *done = 0;
    if (puts.empty()) return 0;
    if (mbx::SyncOn() && !tw::Fsync(dest->idx.fd)) {
        LOG_FileLine(TW_ErrorLog(), "%s: flush of the destination index failed (%s/%s)", who, dest->user, dest->mbox);
        for (const Put &p : puts) UndoPut(dest, p, who);
        return -1;
    }
    int rc = 0;
    for (const Put &p : puts) {
        int del = MBX_IdxDel(h, p.src_id);
        if (del == 0) {
            ++*done;
            continue;
        }
        LOG_FileLine(TW_ErrorLog(), "%s:MIDX_RecDel error (%d)", who, del);
        UndoPut(dest, p, who);
        rc = del;
    }
    return rc;
}

// Puts rec into dest and remembers it for FinishMove; the put's code.
int PutOne(MBX_HANDLE *dest, const char *src_id, MIDX_REC rec, std::vector<Put> &puts) {
    int rc = MBX_IdxPut(dest, &rec);
    if (rc != 0) return rc;
    Put p;
    tw::CopyText(p.src_id, src_id);
    p.rec = rec;
    puts.push_back(p);
    return 0;
}

void RemoveFiles(const MBX_HANDLE *h, const MIDX_REC &rec) {
    char path[TW_PATH_MAX];
    if (MBX_MsgFileGet(h, &rec, path, sizeof path) == 0) ::unlink(path);
    if ((rec.flags & MIDX_FLAG_NOTE) && MBX_NoteFileGet(h, &rec, path, sizeof path) == 0) ::unlink(path);
}

void ClearQuota(const MBX_HANDLE *h) {
    if (h->kind != MBX_KIND_BOARD && h->user[0]) quota_cache_clear(h->user);
}

bool QueueWanted(const MBX_HANDLE *h, const char *dest) {
    return h->kind == MBX_KIND_USER && msrch::MoveNeedsQueue(h->mbox, dest);
}

// The common start of a move: a source that may be moved from, and the
// destination opened (with queue lines when asked and the search module
// wants them). kSame when the destination is the source's own index.
constexpr int kSame = 1;
int BeginMove(MBX_HANDLE *h, const char *dest, bool queue, MBX_HANDLE *to, const char *who) {
    int rc = SourceCheck(h);
    if (rc != 0) return rc;
    if (SameIndex(h, dest)) return kSame;
    return OpenDest(h, dest, queue && QueueWanted(h, dest), to, who);
}

}  // namespace

extern "C" int MBX_MsgDel(MBX_HANDLE *h, const char *msgid) {
    if (!h || !msgid || !*msgid) return MIDX_EARG;
    if (!mbx::Writable(h)) return MBX_ERDONLY;
    MIDX_REC rec;
    int rc = MBX_IdxGet(h, msgid, &rec);
    if (rc != 0) return rc;
    if (rec.flags & MIDX_FLAG_KEEP) return MBX_EKEEP;
    if (!mbx::RecNameOk(rec.name)) {
        LOG_FileLine(TW_ErrorLog(), "MBX_MsgDel: incorrect data(%s/%s/%s)", h->user, h->mbox, msgid);
        return MIDX_EARG;
    }
    rc = MBX_IdxDel(h, msgid);
    if (rc != 0) return rc;
    RemoveFiles(h, rec);
    if (h->kind == MBX_KIND_USER) quota_cache_clear(h->user);
    return 0;
}

extern "C" int MBX_MsgDelAll(MBX_HANDLE *h) {
    if (!h) return MIDX_EARG;
    if (!mbx::Writable(h)) return MBX_ERDONLY;
    MIDX_REC *list = nullptr;
    int n = 0;
    MBX_IdxListGetAll(h, nullptr, nullptr, nullptr, &list, &n);
    for (int i = 0; i < n; ++i) {
        if (list[i].flags & MIDX_FLAG_KEEP) continue;
        char id[32];
        if (!mbx::RecNameOk(list[i].name) || !MBX_MsgIDGen(&list[i], id, sizeof id)) {
            LOG_FileLine(TW_ErrorLog(), "MBX_MsgDelAll: incorrect data(%s/%s/%d)", h->user, h->mbox, i);
            continue;
        }
        if (MIDX_RecDel(&h->idx, id) == 0) RemoveFiles(h, list[i]);
    }
    free(list);
    mbx::CacheClear(h);
    if (h->kind == MBX_KIND_USER) quota_cache_clear(h->user);
    return 0;
}

extern "C" int MBX_MsgMove(MBX_HANDLE *h, const char *msgid, const char *dest) {
    if (!h || !msgid || !*msgid || !dest || !*dest) return MIDX_EARG;
    MBX_HANDLE to;
    int rc = BeginMove(h, dest, false, &to, "MBX_MsgMove");
    if (rc != 0) return rc == kSame ? 0 : rc;
    MIDX_REC rec;
    rc = MBX_IdxGet(h, msgid, &rec);
    if (rc == 0 && (rec.flags & MIDX_FLAG_KEEP)) rc = MBX_EKEEP;
    std::vector<Put> puts;
    if (rc == 0) rc = PutOne(&to, msgid, rec, puts);
    int done = 0;
    if (rc == 0) rc = FinishMove(h, &to, puts, "MBX_MsgMove", &done);
    MBX_Close(&to);
    ClearQuota(h);
    return rc;
}

extern "C" int MBX_MsgsMove(MBX_HANDLE *h, const char (*msgids)[32], int count, const char *dest, int *moved) {
    if (moved) *moved = 0;
    if (!h || count < 1 || !msgids || !dest || !*dest) return MIDX_EARG;
    MBX_HANDLE to;
    int rc = BeginMove(h, dest, true, &to, "MBX_MsgsMove");
    if (rc != 0) return rc == kSame ? 0 : rc;
    std::vector<Put> puts;
    for (int i = 0; i < count; ++i) {
        char id[33];
        memcpy(id, msgids[i], 32);
        id[32] = '\0';
        MIDX_REC rec;
        rc = MBX_IdxGet(h, id, &rec);
        if (rc != 0) continue;
        if (rec.flags & MIDX_FLAG_KEEP) {
            rc = 0;
            continue;
        }
        rc = PutOne(&to, id, rec, puts);
    }
    int done = 0;
    int finish = FinishMove(h, &to, puts, "MBX_MsgsMove", &done);
    if (finish != 0) rc = finish;
    MBX_Close(&to);
    ClearQuota(h);
    if (moved) *moved = done;
    return done > 0 ? 0 : rc;
}

extern "C" int MBX_MsgMoveAll(MBX_HANDLE *h, const char *dest) {
    if (!h || !dest || !*dest) return MIDX_EARG;
    MBX_HANDLE to;
    int rc = BeginMove(h, dest, true, &to, "MBX_MsgMoveAll");
    if (rc != 0) return rc == kSame ? 0 : rc;
    MIDX_REC *list = nullptr;
    int n = 0;
    MBX_IdxListGetAll(h, nullptr, nullptr, nullptr, &list, &n);
    std::vector<Put> puts;
    for (int i = 0; i < n; ++i) {
        if (list[i].flags & MIDX_FLAG_KEEP) continue;
        char src_id[32];
        if (!MBX_MsgIDGen(&list[i], src_id, sizeof src_id)) continue;
        if (PutOne(&to, src_id, list[i], puts) != 0) {
            // Not in the destination: the source record stays where it is.
            if (to.kind == MBX_KIND_USER)
                LOG_FileLine(TW_ErrorLog(), "MBX_MsgMoveAll:MIDX_RecPut error (%s/%s/%s)", to.user, to.mbox, src_id);
            else
                LOG_FileLine(TW_ErrorLog(), "MBX_MsgMoveAll:MIDX_RecPut error (%s/%s)", to.path, src_id);
        }
    }
    int done = 0;
    FinishMove(h, &to, puts, "MBX_MsgMoveAll", &done);
    free(list);
    mbx::CacheClear(h);
    MBX_Close(&to);
    ClearQuota(h);
    return 0;
}
