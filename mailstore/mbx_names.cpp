// Names and paths of the mailbox layer: mailbox and record name checks,
// index, message and note file paths, board directories, storage roots,
// message IDs and result-set resource names. Every path built from a
// mailbox name, a record name or a board name passes a check here first, so
// no such name can leave its directory.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "mailstore/mbx_internal.h"
#include "tarnwick_domains.h"
#include "tarnwick_foundation.h"

namespace {

// Accepts only the printable ASCII range from space (32) through '~' (126), so control bytes and
// every byte above 126 fail.
bool Printable(unsigned char c) { return c >= 32 && c <= 126; }

// snprintf that reports whether everything fitted; out is emptied if not.
template <typename... A>
bool Format(char *out, size_t size, const char *fmt, A... args) {
    // snprintf returns the length it would have written, so n equal to size means the terminator
    // did not fit: with size 8, "%s" of "12345678" gives n 8 and is rejected.
    int n = snprintf(out, size, fmt, args...);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        if (size) out[0] = '\0';
        return false;
    }
    return true;
}

// Builds "<user's message dir>/<bucket as two hex digits>/<name><suffix>"; bucket 10 gives "0A".
// Fails with out emptied when the record name fails RecNameOk, the user is null or empty, or any
// part does not fit.
bool UserMsgFile(const char *user, const MIDX_REC *rec, const char *suffix, char *out, size_t size) {
    char name[21];
    mbx::RecName(*rec, name);
    char home_file[TW_PATH_MAX];
    // RecNameOk checks the raw field, not the copy, so a field with no terminator inside it is
    // refused here rather than cut short by RecName.
    if (!mbx::RecNameOk(rec->name) || !user || !*user ||
        !tw::UserFilePath(user, tw::layout::kMsgDir, home_file, sizeof home_file) ||
        !Format(out, size, "%s/%02X/%s%s", home_file, rec->bucket, name, suffix)) {
        if (size) out[0] = '\0';
        return false;
    }
    return true;
}

// User and file handles both resolve through the handle's user's message directory; only board
// handles use the directory that holds the board's index.
bool MsgFile(const MBX_HANDLE *h, const MIDX_REC *rec, const char *suffix, char *out, size_t size) {
    if (!h || !rec || !out || !size) return false;
    if (h->kind != MBX_KIND_BOARD) return UserMsgFile(h->user, rec, suffix, out, size);
    char dir[TW_PATH_MAX], name[21];
    mbx::RecName(*rec, name);
    if (!mbx::RecNameOk(rec->name) || !mbx::MsgDir(h, dir, sizeof dir) ||
        !Format(out, size, "%s/%02X/%s%s", dir, rec->bucket, name, suffix)) {
        out[0] = '\0';
        return false;
    }
    return true;
}

}  // namespace

namespace mbx {

// A terminator must fall inside the field, so a name filling every byte of it fails. Refusing '/',
// non-printable bytes, "." and ".." keeps the name a single entry within its bucket directory.
bool RecNameOk(const char *name) {
    constexpr size_t kField = sizeof(MIDX_REC::name);
    if (!name) return false;
    size_t n = strnlen(name, kField);
    if (n == 0 || n >= kField) return false;
    for (size_t i = 0; i < n; ++i)
        if (!Printable(static_cast<unsigned char>(name[i])) || name[i] == '/') return false;
    return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// Copies the whole name field and then forces byte 20 to end the string, so the result is
// terminated even when the field itself is full.
void RecName(const MIDX_REC &rec, char (&out)[21]) {
    memcpy(out, rec.name, sizeof rec.name);
    out[20] = '\0';
}

// Both bits are checked: a handle with WRITE and RDONLY both set counts as read-only.
bool Writable(const MBX_HANDLE *h) {
    return h && (h->flags & MBX_FLAG_WRITE) && !(h->flags & MBX_FLAG_RDONLY);
}

// An empty id alone makes CacheHit fail; the expiry is reset as well.
void CacheClear(MBX_HANDLE *h) {
    h->cache_id[0] = '\0';
    h->cache_expiry = 0;
}

// For a board, strips the last component of the index path: "/news/a/b/.DIR" gives "/news/a/b".
// Fails with no slash, or when the directory part plus its terminator would not fit in size.
bool MsgDir(const MBX_HANDLE *h, char *out, size_t size) {
    if (h->kind == MBX_KIND_BOARD) {
        // The board's index is "<board dir>/.DIR".
        const char *slash = strrchr(h->idx.path, '/');
        if (!slash || static_cast<size_t>(slash - h->idx.path) >= size) return false;
        memcpy(out, h->idx.path, slash - h->idx.path);
        out[slash - h->idx.path] = '\0';
        return true;
    }
    return tw::UserFilePath(h->user, tw::layout::kMsgDir, out, size);
}

}  // namespace mbx

// Requires a leading '@', at most MBX_NAME_MAX bytes, then only letters, digits, '.', '_' and '-',
// and no "..": "@inbox" passes, "@a..b" and "inbox" fail. A lone "@" passes, since the loop has
// nothing to check.
extern "C" int MBX_IsMboxNameValid(const char *name) {
    if (!name || name[0] != '@') return 0;
    size_t n = strnlen(name, MBX_NAME_MAX + 1);
    if (n > MBX_NAME_MAX) return 0;
    for (size_t i = 1; i < n; ++i) {
        char c = name[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok) return 0;
    }
    return strstr(name, "..") ? 0 : 1;
}

extern "C" int MBX_IsRecNameValid(const char *name) { return mbx::RecNameOk(name) ? 1 : 0; }

// With no out buffer or zero size the result goes into a static buffer that the next such call
// overwrites. The storage number is cut to 8 bits for its map key, so 258 looks up "2". Falls back
// to the user directory root, and returns an empty string when that also fails.
extern "C" char *MBX_StorageDirGet(int storage, char *out, size_t size) {
    static char buf[512];
    if (!out || !size) {
        out = buf;
        size = sizeof buf;
    }
    char map[TW_PATH_MAX], key[8];
    snprintf(key, sizeof key, "%u", static_cast<unsigned>(static_cast<uint8_t>(storage)));
    const char *dir = TW_Path(map, sizeof map, tw::layout::kStorageMap) >= 0 ? file_env(map, key) : nullptr;
    if (dir && *dir)
        tw::CopyText(out, size, dir);
    else if (TW_Path(out, size, tw::layout::kUsrDir) < 0)
        out[0] = '\0';
    return out;
}

// Returns a static buffer, emptied first, so each call overwrites the previous result; an invalid
// mailbox name or any overflow yields an empty string, never a partial path.
extern "C" char *MBX_IdxFileGet(const char *user, const char *mbox) {
    static char buf[TW_PATH_MAX];
    char file[MBX_NAME_MAX + 8];
    buf[0] = '\0';
    if (!MBX_IsMboxNameValid(mbox) || !Format(file, sizeof file, "%s%s", mbox, tw::layout::kIndexSuffix) ||
        !tw::UserFilePath(user, file, buf, sizeof buf))
        buf[0] = '\0';
    return buf;
}

extern "C" int MBX_MsgFileGet(const MBX_HANDLE *h, const MIDX_REC *rec, char *out, size_t size) {
    return MsgFile(h, rec, "", out, size) ? 0 : MIDX_EARG;
}

// Same path as the handle form for user mailboxes, for callers that have only a user name.
extern "C" int MBX_MsgFileGet2(const char *user, const MIDX_REC *rec, char *out, size_t size) {
    if (!rec || !out || !size) return MIDX_EARG;
    return UserMsgFile(user, rec, "", out, size) ? 0 : MIDX_EARG;
}

extern "C" int MBX_NoteFileGet(const MBX_HANDLE *h, const MIDX_REC *rec, char *out, size_t size) {
    return MsgFile(h, rec, tw::layout::kNoteSuffix, out, size) ? 0 : MIDX_EARG;
}

// With no out buffer the ID goes into a static 64-byte buffer. Returns null when the name is null,
// generation fails, or the ID does not fit.
extern "C" char *MBX_MsgIDGen2(const char *name, int index, char *out, size_t size) {
    static char buf[64];
    if (!out || !size) {
        out = buf;
        size = sizeof buf;
    }
    const char *id = name ? MIDX_MsgIDGen(index, name) : nullptr;
    if (!id || !tw::CopyText(out, size, id)) return nullptr;
    return out;
}

// Passes a terminated copy of the name field, so generation never reads past the field.
extern "C" char *MBX_MsgIDGen(const MIDX_REC *rec, char *out, size_t size) {
    if (!rec) return nullptr;
    char name[21];
    mbx::RecName(*rec, name);
    return MBX_MsgIDGen2(name, rec->index, out, size);
}

extern "C" int MBX_MsgIDParse(const char *msgid, int *index, char *name) {
    return MIDX_MsgIDParse(msgid, index, name);
}

// Forms "mbox<TAB>name". The return value is always the static buffer, copied into out when one is
// given; it is empty when either part is empty or the result is too long.
extern "C" char *MBX_TagResNameGen(const char *mbox, const char *name, char *out, size_t size) {
    static char buf[512];
    buf[0] = '\0';
    if (mbox && *mbox && name && *name) Format(buf, sizeof buf, "%s\t%s", mbox, name);
    if (out && size) tw::CopyText(out, size, buf);
    return buf;
}

// "name[@domain]": the name's dots become directory levels, so the name may
// hold no "/" and no empty level; a domain must be one the installation
// has (its directory exists).
extern "C" int MBX_BoardDirGet(const char *board, char *out) {
    if (!out) return MIDX_EARG;
    out[0] = '\0';
    if (!board || !*board) return MIDX_EARG;
    const char *at = strchr(board, '@');
    size_t n = at ? static_cast<size_t>(at - board) : strlen(board);
    // Rejects an empty name, names over 255 bytes, and leading or trailing dots, which would
    // otherwise become empty directory levels.
    if (n == 0 || n > 255 || board[0] == '.' || board[n - 1] == '.') return MIDX_EARG;
    char name[256];
    for (size_t i = 0; i < n; ++i) {
        char c = board[i];
        // The lookahead at the last character reads the '@' or the terminator, never a dot, so
        // ".." is caught only inside the name. "comp.lang.c" becomes "comp/lang/c".
        if (!Printable(static_cast<unsigned char>(c)) || c == '/' || (c == '.' && board[i + 1] == '.'))
            return MIDX_EARG;
        name[i] = c == '.' ? '/' : c;
    }
    name[n] = '\0';
    char base[TW_PATH_MAX];
    // A domain must pass the domain check, have a record and have a non-empty directory; the base
    // then becomes "<domain dir>/<news dir>".
    if (at) {
        const char *domain = at + 1;
        DomainRecord known;
        if (TW_DomainCheck(domain) != 0 || DomainRecFind(domain, &known) != 0 || GetDomainDir(domain, base) != 0 ||
            !base[0])
            return MIDX_EARG;
        size_t len = strlen(base);
        if (!Format(base + len, sizeof base - len, "/%s", tw::layout::kNewsDir)) return MIDX_EARG;
    } else if (TW_Path(base, sizeof base, tw::layout::kNewsDir) < 0) {
        return MIDX_EARG;
    }
    // out is taken to hold TW_PATH_MAX bytes.
    return Format(out, TW_PATH_MAX, "%s/%s", base, name) ? 0 : MIDX_EARG;
}
