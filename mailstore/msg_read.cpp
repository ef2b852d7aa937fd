// Reading messages by user and mailbox name: a record, the path of the
// message file, the whole message with its record, a plain file, a note.
// Each call opens the mailbox read-only and closes it before returning.
#include <cstdlib>
#include <cstring>

#include "tarnwick_mailstore.h"

extern "C" int MSG_IdxGet(const char *user, const char *mbox, const char *msgid, MIDX_REC *out) {
    MBX_HANDLE h;
    int rc = MBX_Open(&h, user, mbox, MBX_FLAG_RDONLY);
    if (rc != 0) return rc;
    rc = MBX_IdxGet(&h, msgid, out);
    MBX_Close(&h);
    return rc;
}

extern "C" int MSG_FileGet(const char *user, const char *mbox, const char *msgid, char *path, size_t size) {
    MBX_HANDLE h;
    int rc = MBX_Open(&h, user, mbox, MBX_FLAG_RDONLY);
    if (rc != 0) return rc;
    MIDX_REC rec;
    rc = MBX_IdxGet(&h, msgid, &rec);
    if (rc == 0 && path) MBX_MsgFileGet(&h, &rec, path, size);
    MBX_Close(&h);
    return rc;
}

extern "C" int MSG_Read(const char *user, const char *mbox, const char *msgid, char **buf, int *len, MIDX_REC *rec) {
    // A message that cannot be read leaves no stale output behind: a caller
    // that checks the buffer never frees or shows one it did not get.
    if (buf) *buf = nullptr;
    if (len) *len = 0;
    if (rec) memset(rec, 0, sizeof *rec);
    MBX_HANDLE h;
    int rc = MBX_Open(&h, user, mbox, MBX_FLAG_RDONLY);
    if (rc != 0) return rc;
    MBX_MSG *m = MBX_MsgOpen(&h, msgid);
    if (m) {
        if (rec) MBX_MsgRecGet(m, rec);
        char *data = nullptr;
        int n = 0;
        if (MBX_MsgReadAll(m, &data, &n) >= 0) {
            if (buf)
                *buf = data;
            else
                free(data);
            if (len) *len = n;
        }
        MBX_MsgClose(m, 0);
    }
    MBX_Close(&h);
    return 0;
}

extern "C" int MSG_FileRead(const char *path, char **buf, int *len) {
    MBX_MSG *m = MBX_MsgFileOpen(path, "r");
    if (!m) return -1;
    MBX_MsgReadAll(m, buf, len);
    MBX_MsgClose(m, 0);
    return 0;
}

extern "C" int MSG_NoteGet(const char *user, const char *mbox, const char *msgid, char **buf, int *len) {
    MBX_HANDLE h;
    int rc = MBX_Open(&h, user, mbox, MBX_FLAG_RDONLY);
    if (rc != 0) return rc;
    rc = MBX_NoteGet(&h, msgid, buf, len);
    MBX_Close(&h);
    return rc;
}
