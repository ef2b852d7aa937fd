// Per-message notes: "<message file>.note" beside the message file, and the
// record flag that says one exists. A note is replaced through
// tw::AtomicFile, so a failed rewrite leaves the previous note whole.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "foundation/host/atomic_file.h"
#include "mailstore/mbx_internal.h"
#include "tarnwick_foundation.h"

namespace {

// The limit is 1 MiB. strnlen scans at most one byte past it, so an overlong text is caught
// without measuring the whole string.
constexpr size_t kNoteMax = 1048576;

// Looks the record up and forms its note path.
int NotePath(MBX_HANDLE *h, const char *msgid, MIDX_REC *rec, char (&path)[TW_PATH_MAX]) {
    int rc = MBX_IdxGet(h, msgid, rec);
    if (rc != 0) return rc;
    return MBX_NoteFileGet(h, rec, path, sizeof path) == 0 ? 0 : MIDX_EARG;
}

}  // namespace

extern "C" int MBX_NoteSet(MBX_HANDLE *h, const char *msgid, const char *text) {
    if (!h || !msgid || !*msgid || !text || !*text) return MIDX_EARG;
    size_t len = strnlen(text, kNoteMax + 1);
    if (len > kNoteMax) return MIDX_EARG;
    if (!mbx::Writable(h)) return MBX_ERDONLY;
    MIDX_REC rec;
    char path[TW_PATH_MAX];
    int rc = NotePath(h, msgid, &rec, path);
    if (rc != 0) return rc;
    // The flag is read before writing, so an existing note is only rewritten and the index is left
    // alone.
    bool had_note = rec.flags & MIDX_FLAG_NOTE;
    {
        // The inner scope ends the AtomicFile before the index is touched.
        tw::AtomicFile note(path, 0600);
        if (!note.ok() || !note.write(text, len) || note.commit() != 0) return -1;
    }
    if (had_note) return 0;
    rec.flags |= MIDX_FLAG_NOTE;
    // If the flag cannot be recorded, the new note file is removed, so no note file is left that
    // its record does not flag.
    if (MBX_IdxUpd(h, msgid, &rec) != 0) {
        ::unlink(path);
        return -1;
    }
    return 0;
}

// The flag is cleared before the file is removed. The unlink result is ignored, so a note file
// that is already missing still returns 0.
extern "C" int MBX_NoteDel(MBX_HANDLE *h, const char *msgid) {
    if (!h || !msgid || !*msgid) return MIDX_EARG;
    if (!mbx::Writable(h)) return MBX_ERDONLY;
    MIDX_REC rec;
    char path[TW_PATH_MAX];
    int rc = NotePath(h, msgid, &rec, path);
    if (rc != 0) return rc;
    if (rec.flags & MIDX_FLAG_NOTE) {
        rec.flags &= ~MIDX_FLAG_NOTE;
        rc = MBX_IdxUpd(h, msgid, &rec);
        if (rc != 0) return rc;
    }
    ::unlink(path);
    return 0;
}

extern "C" int MBX_NoteGet(MBX_HANDLE *h, const char *msgid, char **buf, int *len) {
    if (buf) *buf = nullptr;
    if (len) *len = 0;
    if (!h || !msgid || !*msgid || !buf || !len) return MIDX_EARG;
    MIDX_REC rec;
    char path[TW_PATH_MAX];
    int rc = NotePath(h, msgid, &rec, path);
    if (rc != 0) return rc;
    // A missing note file is reported as MBX_ENOFILE; other read failures return -1.
    if (MFILE_Read(path, buf, len, 1) != 0) return errno == ENOENT ? MBX_ENOFILE : -1;
    return 0;
}
