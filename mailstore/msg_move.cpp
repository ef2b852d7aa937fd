// Moving and deleting messages by user and mailbox name: the calls open
// the source mailbox for writing, move or delete through the mailbox layer
// and close it again.
#include <cstring>

#include "mailstore/msg_ids.h"
#include "tarnwick_mailstore.h"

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
