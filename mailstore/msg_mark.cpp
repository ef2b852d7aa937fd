// Changing messages in place by user and mailbox name: flags, the label
// number (record byte 14) and notes, for one message or a list of IDs
// (32-byte slots). The list forms go on past a failed message.
#include <cstring>

#include "mailstore/msg_ids.h"
#include "tarnwick_mailstore.h"

using msg::Id;
using msg::OneId;

namespace {

// Record byte 14: the message's label number.
constexpr size_t kLabelByte = 14;
// Fails the build if MIDX_REC's layout moves so that byte 14 is no longer two bytes into misc, the
// byte MSGS_Label writes the label number to.
static_assert(offsetof(MIDX_REC, misc) + 2 == kLabelByte);

}  // namespace

// Opens the mailbox once for the whole list, and each 32-byte slot becomes a terminated ID. The
// result of each flag update is not kept, so once the open succeeds the call returns 0. A null
// list or a count below 1 just opens and closes.
extern "C" int MSGS_FlagSet(const char *user, const char *mbox, const char (*ids)[32], int count, uint32_t mask,
                            int clear) {
    MBX_HANDLE h;
    int rc = MBX_Open(&h, user, mbox, MBX_FLAG_WRITE);
    if (rc != 0) return rc;
    for (int i = 0; ids && i < count; ++i) MBX_MsgFlagUpd(&h, Id(ids[i]).text, mask, clear);
    MBX_Close(&h);
    return 0;
}

// A null msgid gives an all-zero slot, which is still passed on as one ID.
extern "C" int MSG_FlagSet(const char *user, const char *mbox, const char *msgid, uint32_t mask, int clear) {
    return MSGS_FlagSet(user, mbox, OneId(msgid).slot, 1, mask, clear);
}

extern "C" int MSGS_Label(const char *user, const char *mbox, const char (*ids)[32], int count, int label) {
    MBX_HANDLE h;
    int rc = MBX_Open(&h, user, mbox, MBX_FLAG_WRITE);
    if (rc != 0) return rc;
    for (int i = 0; ids && i < count; ++i) {
        Id id(ids[i]);
        MIDX_REC rec;
        // An ID whose record cannot be read is skipped, and the rest of the list goes on.
        if (MBX_IdxGet(&h, id.text, &rec) != 0) continue;
        // Only the low eight bits are kept: a label of 300 is stored as 44.
        reinterpret_cast<uint8_t *>(&rec)[kLabelByte] = static_cast<uint8_t>(label);
        MBX_IdxUpd(&h, id.text, &rec);
    }
    MBX_Close(&h);
    return 0;
}

extern "C" int MSG_Label(const char *user, const char *mbox, const char *msgid, int label) {
    return MSGS_Label(user, mbox, OneId(msgid).slot, 1, label);
}

extern "C" int MSGS_NoteSet(const char *user, const char *mbox, const char (*ids)[32], int count, const char *text) {
    MBX_HANDLE h;
    int rc = MBX_Open(&h, user, mbox, MBX_FLAG_WRITE);
    if (rc != 0) return rc;
    // rc keeps only the last message's code, so an earlier failure is hidden when the last one
    // succeeds. With no IDs, rc is still the open's 0.
    for (int i = 0; ids && i < count; ++i) rc = MBX_NoteSet(&h, Id(ids[i]).text, text);
    MBX_Close(&h);
    return rc;
}

extern "C" int MSG_NoteSet(const char *user, const char *mbox, const char *msgid, const char *text) {
    return MSGS_NoteSet(user, mbox, OneId(msgid).slot, 1, text);
}

extern "C" int MSGS_NoteDel(const char *user, const char *mbox, const char (*ids)[32], int count) {
    MBX_HANDLE h;
    int rc = MBX_Open(&h, user, mbox, MBX_FLAG_WRITE);
    if (rc != 0) return rc;
    // As with setting notes, the code returned is the last deletion's.
    for (int i = 0; ids && i < count; ++i) rc = MBX_NoteDel(&h, Id(ids[i]).text);
    MBX_Close(&h);
    return rc;
}

extern "C" int MSG_NoteDel(const char *user, const char *mbox, const char *msgid) {
    return MSGS_NoteDel(user, mbox, OneId(msgid).slot, 1);
}
