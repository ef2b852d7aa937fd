// Lookups in the folder table: a record by x-name (folder_get), an x-name
// by title (folder_find) or by display path (folder_getxname), a folder's
// depth, its display and IMAP paths, and its title and caption in a
// requested character set. Results in unit storage are overwritten by the
// next call of the same kind.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "folders/folder_format.h"
#include "foundation/host/text.h"
#include "tarnwick_cgi.h"
#include "tarnwick_foundation.h"

using namespace tw::folders;

namespace {

// Unit storage.
char g_find_xname[32];
char g_getxname_xname[32];
char g_path[8192];
char g_title[512];
char g_caption[80];

// The stored record named xname (a copy in rec); false when the table
// cannot be read or has no such record.
bool FindRecord(const FolderRecord *recs, int n, const char *xname, FolderRecord *rec) {
    for (int i = 0; i < n; ++i) {
        if (Field(recs[i].xdir) != xname) continue;
        *rec = recs[i];
        return true;
    }
    return false;
}

// The folder's path from its top-level ancestor down: with imap, titles
// joined by "/" and the inbox named "inbox"; otherwise "/" before every
// title. Each level reads the table once (folder_get). A chain longer
// than kMaxDepth (a parent loop) is cut there.
char *BuildPath(const char *uid, const char *xname, bool imap) {
    static char titles[kMaxDepth][72];
    g_path[0] = '\0';
    if (!uid || !*uid || !xname || !*xname) return g_path;
    int depth = 0;
    char name[sizeof(FolderRecord::xdir) + 1];
    tw::CopyText(name, xname);
    while (depth < kMaxDepth) {
        FolderRecord *rec = folder_get(uid, name);
        if (!rec) break;
        tw::CopyText(titles[depth++],
                     (imap && Field(rec->xdir) == "@") ? std::string_view("inbox") : Field(rec->title));
        bool top = rec->parent[0] == '\0';
        tw::CopyText(name, Field(rec->parent));
        free(rec);
        if (top) break;
    }
    size_t len = 0;
    while (depth > 0) {
        const char *title = titles[--depth];
        bool slash = !imap || len > 0;
        int n = snprintf(g_path + len, sizeof g_path - len, "%s%s", slash ? "/" : "", title);
        if (n < 0 || static_cast<size_t>(n) >= sizeof g_path - len) break;
        len += static_cast<size_t>(n);
    }
    return g_path;
}

}  // namespace

extern "C" FolderRecord *folder_get(const char *uid, const char *xname) {
    if (!uid || !*uid || !xname || !*xname) return nullptr;
    int n = 0;
    bool empty = false;
    FolderRecord *recs = ReadTable(uid, &n, &empty);
    if (!recs) return nullptr;
    FolderRecord found;
    FolderRecord *out = nullptr;
    if (FindRecord(recs, n, xname, &found)) {
        out = static_cast<FolderRecord *>(malloc(sizeof found));
        if (out) {
            TranslateIfDefault(found);
            *out = found;
        }
    }
    free(recs);
    return out;
}

extern "C" char *folder_find(const char *uid, const char *parent, const char *title) {
    if (!uid || !*uid || !title || !*title) return nullptr;
    int n = 0;
    FolderRecord *recs = folder_mem_load(uid, &n);
    if (!recs) {
        LOG_FileLine(TW_ErrorLog(), "folder_find->folder_mem_load fail : %s", uid);
        return nullptr;
    }
    char *result = nullptr;
    for (int i = 0; i < n && !result; ++i) {
        FolderRecord r = recs[i];
        if (parent && Field(r.parent) != parent) continue;
        TranslateIfDefault(r);
        if (Field(r.title) != title) continue;
        tw::CopyText(g_find_xname, Field(r.xdir));
        result = g_find_xname;
    }
    folder_mem_unload(recs);
    return result;
}

extern "C" int folder_level(const FolderRecord *recs, int count, const char *xname) {
    if (!recs || count <= 0 || !xname) return 0;
    int level = 0;
    std::string_view name(xname);
    // Each step moves to a parent; more steps than records means a loop.
    for (int steps = 0; steps < count; ++steps) {
        const FolderRecord *r = nullptr;
        for (int i = 0; i < count && !r; ++i)
            if (Field(recs[i].xdir) == name) r = &recs[i];
        if (!r || r->parent[0] == '\0') break;
        ++level;
        name = Field(r->parent);
    }
    return level;
}

extern "C" char *folder_fullpath(const char *uid, const char *xname) { return BuildPath(uid, xname, false); }

extern "C" char *folder_imappath(const char *uid, const char *xname) { return BuildPath(uid, xname, true); }

extern "C" char *folder_getxname(const char *uid, const char *path) {
    if (!uid || !*uid || !path) return nullptr;
    char want[sizeof g_path];
    tw::CopyText(want, path);
    // The same path with the inbox's translated title in place of "/inbox".
    char alias[sizeof g_path];
    alias[0] = '\0';
    if (strncasecmp(want, "/inbox", 6) == 0)
        snprintf(alias, sizeof alias, "/%s%s", lang_env(nullptr, kDefaults[0].title), want + 6);
    int n = 0;
    FolderRecord *recs = folder_load_all(uid, &n, 0);
    if (!recs) return nullptr;
    char *result = nullptr;
    for (int i = 0; i < n && !result; ++i) {
        if (recs[i].xdir[0] == '\0') continue;
        char name[sizeof(FolderRecord::xdir) + 1];
        tw::CopyText(name, Field(recs[i].xdir));
        const char *full = folder_fullpath(uid, name);
        if (strcmp(full, want) != 0 && (!alias[0] || strcmp(full, alias) != 0)) continue;
        tw::CopyText(g_getxname_xname, name);
        result = g_getxname_xname;
    }
    folder_unload_all(recs);
    return result;
}

extern "C" char *ML_folder_info_get(const char *uid, const char *xname, char **caption, int charset) {
    g_caption[0] = '\0';
    if (caption) *caption = g_caption;
    if (!uid || !*uid || !xname || !*xname) return nullptr;
    int n = 0;
    FolderRecord *recs = folder_mem_load(uid, &n);
    if (!recs) {
        LOG_FileLine(TW_ErrorLog(), "ML_folder_info_get->folder_mem_load fail : %s", uid);
        return nullptr;
    }
    FolderRecord r;
    bool found = FindRecord(recs, n, xname, &r);
    folder_mem_unload(recs);
    if (!found) return nullptr;
    TranslateIfDefault(r);
    char title[sizeof r.title + 1], cap[sizeof r.caption + 1];
    tw::CopyText(title, Field(r.title));
    tw::CopyText(cap, Field(r.caption));
    auto put = [&](char *dst, size_t size, const char *text) {
        if (r.charset == 0 || charset == 0) {
            tw::CopyText(dst, size, text);
            return;
        }
        char *conv = MLC_Text2UEnc(text, r.charset, charset);
        MLG_NCopy(dst, size, conv ? conv : text, MLG_CharsetValToOpt(charset));
        if (conv && conv != text) free(conv);
    };
    put(g_title, sizeof g_title, title);
    if (caption && *caption) put(g_caption, sizeof g_caption, cap);
    return g_title;
}

extern "C" char *folder_title(const char *uid, const char *xname, char **caption) {
    return ML_folder_info_get(uid, xname, caption, 0);
}
