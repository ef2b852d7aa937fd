// The address-book index ".AIDX": fixed 504-byte summary records kept as a
// record file (MFILE_Rec*), loading it whole, and the lookups by name,
// e-mail address and entry ID.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>

#include "foundation/host/file_read.h"
#include "foundation/host/locked_file.h"
#include "foundation/storage_layout.h"
#include "personal/adbook_format.h"
#include "personal/adbook_internal.h"
#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"

namespace {

using tw::adbook::kIndexSize;

// The three name fields in full-width kana when the web character set asks.
void Widen(ADB_INDEX &rec) {
    // Only the three name fields change; id, e-mail and category are stored as given. Each
    // MakeWide call keeps its text inside the field's own width, one byte short of it.
    if (!tw::adbook::WideKana()) return;
    tw::adbook::MakeWide(rec.name, sizeof rec.name);
    tw::adbook::MakeWide(rec.text2, sizeof rec.text2);
    tw::adbook::MakeWide(rec.text3, sizeof rec.text3);
}

// Every field of a record read from disk ends inside its width.
void Terminate(ADB_INDEX &r) {
    // Zeroing the last byte of each of the six text fields lets strlen, strncmp and StrTrim stop
    // inside the field even when the disk bytes fill it. A field that used its whole width loses
    // its last character.
    r.id[sizeof r.id - 1] = r.name[sizeof r.name - 1] = r.text2[sizeof r.text2 - 1] = '\0';
    r.text3[sizeof r.text3 - 1] = r.email[sizeof r.email - 1] = r.category[sizeof r.category - 1] = '\0';
}

// Only ADB_AdBookAdd passes create, so counting, reading, looking up or deleting never makes a
// book directory for an owner that has none.
bool IndexPath(const char *owner, int kind, char *out, size_t size, bool create) {
    return tw::adbook::BookFile(owner, kind, tw::layout::kAddressIndex, out, size, create);
}

// 1-based position of the first record for which match(record) holds.
template <typename Match>
int FindFirst(const char *path, Match &&match) {
    // The whole index is loaded and freed on each call. The result is the record's position plus
    // one, so 0 means no match, an empty index or an unreadable one; a match in recs[2] gives 3.
    ADB_INDEX *recs = nullptr;
    int n = load_address(path, &recs);
    int found = 0;
    for (int i = 0; i < n && !found; ++i)
        if (match(recs[i])) found = i + 1;
    free(recs);
    return found;
}

}  // namespace

extern "C" {

// Only spaces are stripped, not tabs or line breaks. For "  ab c " start becomes 2 and len 6, so
// "ab c" moves to the front and ends at 4; memmove is needed because the ranges overlap.
void StrTrim(char *text) {
    if (!text) return;
    size_t start = 0, len = strlen(text);
    while (start < len && text[start] == ' ') ++start;
    while (len > start && text[len - 1] == ' ') --len;
    memmove(text, text + start, len - start);
    text[len - start] = '\0';
}

// A negative count from MFILE_RecNum is reported as 0, so a missing or unreadable index looks
// empty.
int AdBookNum(const char *path) {
    int n = MFILE_RecNum(path, kIndexSize);
    return n < 0 ? 0 : n;
}

int AdBookAdd(const char *path, ADB_INDEX *rec) {
    if (!path || !rec) return -1;
    // The record is widened on a copy, so the caller's record keeps its half-width kana.
    ADB_INDEX copy = *rec;
    Widen(copy);
    return MFILE_RecAdd(path, &copy, 1, kIndexSize);
}

int AdBookDel(const char *path, int index) { return MFILE_RecDel(path, kIndexSize, index, 0, 0); }

int AdBookGet(const char *path, ADB_INDEX *buf, int index) {
    if (!buf) return -1;
    int rc = MFILE_RecGet(path, buf, kIndexSize, index);
    if (rc == 0) Terminate(*buf);
    return rc;
}

int AdBookPut(const char * /*path*/, ADB_INDEX *rec) {
    if (rec) Widen(*rec);
    return 0;
}

// Reads the file whole under a shared lock, up to kAddressIndexCap. Every failure returns 0 with
// *recs null; on success the caller frees *recs with free.
int load_address(const char *path, ADB_INDEX **recs) {
    if (!recs) return 0;
    *recs = nullptr;
    if (!path) return 0;
    tw::LockedFile f;
    if (!f.open(path, O_RDONLY, 0600, MFILE_LOCK_SH)) return 0;
    tw::WholeFile whole;
    if (tw::ReadWholeFd(f.fd(), tw::layout::kAddressIndexCap, whole) != tw::WholeRead::kOk) {
        LOG_FileLine(TW_ErrorLog(), "load_address() -- read error %s (%s)", path, strerror(errno));
        return 0;
    }
    // Integer division drops a trailing partial record (I1): a 1010-byte file gives 2 records and
    // its last 2 bytes are ignored.
    size_t n = whole.size / kIndexSize;
    if (n == 0) return 0;
    auto *out = static_cast<ADB_INDEX *>(malloc(n * sizeof(ADB_INDEX)));
    if (!out) return 0;
    memcpy(out, whole.data.get(), n * sizeof(ADB_INDEX));
    // Terminate runs first because StrTrim relies on strlen ending inside the field; id and
    // category are not trimmed.
    for (size_t i = 0; i < n; ++i) {
        Terminate(out[i]);
        StrTrim(out[i].email);
        StrTrim(out[i].name);
        StrTrim(out[i].text2);
        StrTrim(out[i].text3);
    }
    *recs = out;
    return static_cast<int>(n);
}

int find_address(const char *path, const char *name) {
    if (!name) return 0;
    // Case-sensitive, on at most 63 bytes, one less than the field: two names that agree on their
    // first 63 bytes match.
    return FindFirst(path, [&](const ADB_INDEX &r) { return strncmp(r.name, name, 63) == 0; });
}

int email_find_address(const char *path, const char *email) {
    if (!email) return 0;
    // E-mail addresses compare without regard to ASCII case, on at most the field's 128 bytes.
    return FindFirst(path, [&](const ADB_INDEX &r) { return strncasecmp(r.email, email, 128) == 0; });
}

int xdir_find_address(const char *path, const char *id) {
    if (!id) return 0;
    return FindFirst(path, [&](const ADB_INDEX &r) { return strncmp(r.id, id, 31) == 0; });
}

// Each ADB_ wrapper builds the index path from owner and kind; when no path can be built, counts
// and lookups give 0 and changes give -1.
int ADB_AdBookNum(const char *owner, int kind) {
    char path[TW_PATH_MAX];
    return IndexPath(owner, kind, path, sizeof path, false) ? AdBookNum(path) : 0;
}

int ADB_AdBookAdd(const char *owner, int kind, ADB_INDEX *rec) {
    char path[TW_PATH_MAX];
    return IndexPath(owner, kind, path, sizeof path, true) ? AdBookAdd(path, rec) : -1;
}

int ADB_AdBookDel(const char *owner, int kind, int index) {
    char path[TW_PATH_MAX];
    return IndexPath(owner, kind, path, sizeof path, false) ? AdBookDel(path, index) : -1;
}

int ADB_AdBookGet(const char *owner, int kind, ADB_INDEX *buf, int index) {
    char path[TW_PATH_MAX];
    return IndexPath(owner, kind, path, sizeof path, false) ? AdBookGet(path, buf, index) : -1;
}

int ADB_AdBookPut(const char *owner, int kind, ADB_INDEX *rec) {
    char path[TW_PATH_MAX];
    return IndexPath(owner, kind, path, sizeof path, false) ? AdBookPut(path, rec) : -1;
}

int ADB_load_address(const char *owner, int kind, ADB_INDEX **recs) {
    char path[TW_PATH_MAX];
    if (IndexPath(owner, kind, path, sizeof path, false)) return load_address(path, recs);
    if (recs) *recs = nullptr;
    return 0;
}

int ADB_find_address(const char *owner, int kind, const char *name) {
    char path[TW_PATH_MAX];
    return IndexPath(owner, kind, path, sizeof path, false) ? find_address(path, name) : 0;
}

int ADB_email_find_address(const char *owner, int kind, const char *email) {
    char path[TW_PATH_MAX];
    return IndexPath(owner, kind, path, sizeof path, false) ? email_find_address(path, email) : 0;
}

int ADB_xdir_find_address(const char *owner, int kind, const char *id) {
    char path[TW_PATH_MAX];
    return IndexPath(owner, kind, path, sizeof path, false) ? xdir_find_address(path, id) : 0;
}

}  // extern "C"
