// Where an address book lives: the personal book in the user's home, a
// public book below its domain's public "adbook" directory. Owner IDs,
// public book names and entry IDs come from requests, so each is checked
// before it becomes part of a path.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "personal/adbook_format.h"
#include "personal/adbook_internal.h"
#include "tarnwick_cgi.h"
#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"

namespace tw::adbook {

namespace {

bool Join(const char *dir, const char *file, char *out, size_t size) {
    // snprintf returns the full length it wanted, so n >= size means the path was cut; a cut path
    // is refused and errno is set.
    int n = snprintf(out, size, "%s/%s", dir, file);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

// The public book of "name@domain" (first "@"; none: the installation's
// public directory).
bool PublicDir(const char *owner, char *out, size_t size, bool create) {
    // Splits at the first "@": "ann@x@y" gives name "ann" and domain "x@y". The name is checked
    // before it becomes part of the path.
    std::string id(owner);
    size_t at = id.find('@');
    std::string name = at == std::string::npos ? id : id.substr(0, at);
    std::string domain = at == std::string::npos ? std::string() : id.substr(at + 1);
    if (!tw::UserNameOk(name)) return false;
    std::string rel = std::string(tw::layout::kPublicAdbook) + "/" + name;
    char path[TW_PATH_MAX];
    if (GetPublicPath(domain.c_str(), rel.c_str(), path, create ? 1 : 0) < 0) return false;
    // Group members can use the public directory; a directory that already exists is accepted.
    if (create && mkdir(path, 0770) != 0 && errno != EEXIST) return false;
    if (tw::CopyText(out, size, path)) return true;
    errno = ENAMETOOLONG;
    return false;
}

bool PersonalDir(const char *owner, char *out, size_t size, bool create) {
    if (!tw::UserFilePath(owner, tw::layout::kAddressDir, out, size)) return false;
    // Only the last directory is made; an existing one is accepted.
    return !create || mkdir(out, 0700) == 0 || errno == EEXIST;
}

}  // namespace

bool BookDir(const char *owner, int kind, char *out, size_t size, bool create) {
    // A null or empty owner fails here without setting errno; every kind other than
    // ADB_KIND_PUBLIC is the personal book.
    if (!owner || !*owner) return false;
    return kind == ADB_KIND_PUBLIC ? PublicDir(owner, out, size, create) : PersonalDir(owner, out, size, create);
}

bool BookFile(const char *owner, int kind, const char *file, char *out, size_t size, bool create) {
    char dir[TW_PATH_MAX];
    return BookDir(owner, kind, dir, sizeof dir, create) && Join(dir, file, out, size);
}

bool EntryFile(const char *owner, int kind, const char *entry_id, char *out, size_t size, bool create) {
    // The ID is checked before it reaches any path.
    return ADB_EntryIDCheck(entry_id) == 0 && BookFile(owner, kind, entry_id, out, size, create);
}

bool WideKana() { return strcmp(Preference.charset_web, "x-sjis") == 0; }

void MakeWide(char *text, size_t size) { MLG_JPH2F(text, size); }

}  // namespace tw::adbook

extern "C" {

// Never creates a directory; on failure out is emptied and -1 returned.
int ADB_get_dir(const char *owner, int kind, char *out, size_t size) {
    if (!out || size == 0) return -1;
    if (tw::adbook::BookDir(owner, kind, out, size, false)) return 0;
    out[0] = '\0';
    return -1;
}

int ADB_EntryIDCheck(const char *id) {
    // A leading dot is refused, so an ID can never be "." or "..", nor a dot file such as the
    // categories file.
    if (!id || !*id || id[0] == '.') return -1;
    size_t n = 0;
    for (const char *p = id; *p; ++p, ++n) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        // The check runs before n counts the current byte, so IDs of up to kEntryIDMax bytes pass
        // and the next byte fails; only letters, digits, ".", "_" and "-" are allowed, so no "/"
        // can get in.
        if (!ok || n >= static_cast<size_t>(tw::adbook::kEntryIDMax)) return -1;
    }
    return 0;
}

}  // extern "C"
