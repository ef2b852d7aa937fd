// Moving and deleting messages by user and mailbox name: the calls open
// the source mailbox for writing, move or delete through the mailbox layer
// and close it again. Lists also keep the user's marks (the result store)
// with their messages: marks of a deleted message are cleaned, and those
// of a moved message follow it to its new mailbox. Only messages whose
// deletion or move actually happened are touched there, so a message that
// stayed keeps its marks.
#include <cstring>
#include <vector>

#include "mailstore/msg_ids.h"
#include "tarnwick_mailstore.h"

using msg::Id;
using msg::OneId;

namespace {

// Resource names are cleaned in batches of this many.
constexpr int kCleanBatch = 128;
// Resource type of a message in the result store.
constexpr uint32_t kMessageRes = 1;

// "<mailbox>\t<message file name>" of a message ID; false when the ID does
// not parse or the name does not fit.
bool ResName(const char *mbox, const char *msgid, char (&out)[MTAG_RES_SIZE]) {
    int index = 0;
    char name[64] = {};
    if (MBX_MsgIDParse(msgid, &index, name) != 0) return false;
    return MBX_TagResNameGen(mbox, name, out, sizeof out) != nullptr;
}

// Deletes each ID; the marks of those deleted go, in batches. The last
// deletion's code.
int DeleteList(MBX_HANDLE *h, const char *user, const char *mbox, const char (*ids)[32], int count) {
    std::vector<char> names(size_t(kCleanBatch) * MTAG_RES_SIZE);
    auto *batch = reinterpret_cast<char (*)[MTAG_RES_SIZE]>(names.data());
    int filled = 0, rc = 0;
    for (int i = 0; i < count; ++i) {
        Id id(ids[i]);
        rc = MBX_MsgDel(h, id.text);
        if (rc == 0 && ResName(mbox, id.text, batch[filled])) ++filled;
        if (filled == kCleanBatch || (i == count - 1 && filled > 0)) {
            MRES_CleanArr(user, kMessageRes, batch, filled);
            filled = 0;
        }
    }
    return rc;
}

// The marks of each message that left the source follow it to dest.
void RenameMarks(const char *user, const char *source, const char *dest, const char (*ids)[32],
                 const std::vector<bool> &moved) {
    MTAG_HANDLE store;
    if (MRES_Open(&store, user, 4, 2) == 0) {
        for (size_t i = 0; i < moved.size(); ++i) {
            if (!moved[i]) continue;
            Id id(ids[i]);
            char from[MTAG_RES_SIZE], to[MTAG_RES_SIZE];
            if (ResName(source, id.text, from) && ResName(dest, id.text, to))
                MRES_RenameEng(&store, kMessageRes, from, to);
        }
    }
    MRES_Close(&store);
}

// Moves the list; which IDs left the source is read from the source itself
// (its lock is held throughout). With one ID, the code of the failure when
// it did not move.
int MoveList(MBX_HANDLE *h, const char *user, const char *source, const char *dest, const char (*ids)[32],
             int count) {
    std::vector<int> before(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        MIDX_REC rec;
        before[i] = MBX_IdxGet(h, Id(ids[i]).text, &rec);
        if (before[i] == 0 && (rec.flags & MIDX_FLAG_KEEP)) before[i] = MBX_EKEEP;
    }
    int done = 0;
    int rc = MBX_MsgsMove(h, ids, count, dest, &done);
    std::vector<bool> moved(static_cast<size_t>(count), false);
    for (int i = 0; i < count; ++i) {
        MIDX_REC rec;
        moved[i] = before[i] == 0 && MBX_IdxGet(h, Id(ids[i]).text, &rec) != 0;
    }
    RenameMarks(user, source, dest, ids, moved);
    if (count != 1 || moved[0]) return 0;
    if (before[0] != 0) return before[0];
    return rc != 0 ? rc : -1;
}

}  // namespace

extern "C" int MSGS_Move(const char *user, const char *source, const char *dest, const char (*ids)[32], int count) {
    if (source && dest && strcmp(source, dest) == 0) return 0;
    MBX_HANDLE h;
    int rc = MBX_Open(&h, user, source, MBX_FLAG_WRITE);
    if (rc != 0) return rc;
    if (!ids || count < 1) {
        rc = 0;
    } else if (!dest || !*dest) {
        rc = DeleteList(&h, user, source, ids, count);
        if (count != 1) rc = 0;
    } else {
        rc = MoveList(&h, user, source, dest, ids, count);
    }
    MBX_Close(&h);
    return rc;
}

extern "C" int MSG_Move(const char *user, const char *source, const char *dest, const char *msgid) {
    return MSGS_Move(user, source, dest, OneId(msgid).slot, 1);
}

extern "C" int MSG_MoveAll(const char *user, const char *source, const char *dest) {
    if (source == dest) return 0;
    MBX_HANDLE h;
    int rc = MBX_Open(&h, user, source, MBX_FLAG_WRITE);
    if (rc != 0) return rc;
    if (!dest || !*dest)
        MBX_MsgDelAll(&h);
    else
        MBX_MsgMoveAll(&h, dest);
    MBX_Close(&h);
    return 0;
}
