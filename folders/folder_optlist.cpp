// Folder option lists for pages: one <OPTION> per folder in tree order,
// indented by depth, with the x-name and the title HTML-escaped (a title is
// the user's own text and an x-name comes from a file).
#include <cstdio>
#include <cstring>
#include <string>

#include "folders/folder_format.h"
#include "foundation/host/text.h"
#include "tarnwick_cgi.h"
#include "tarnwick_foundation.h"

using namespace tw::folders;

namespace {

// Room of the indent; a folder never gets more than kMaxDepth copies.
constexpr size_t kIndentCap = 511;

std::string Indent(const FolderRecord *recs, int n, const char *xname) {
    const char *line = lang_env(nullptr, "FOLDER_LINE");
    size_t len = strlen(line);
    std::string out;
    int level = folder_level(recs, n, xname);
    for (int i = 0; i < level && i < kMaxDepth && len && out.size() + len <= kIndentCap; ++i) out += line;
    return out;
}

std::string Escaped(std::string_view text) {
    std::string plain(text);
    return str_convert(plain.c_str(), 0);
}

bool Listed(const FolderRecord &r, int mask) {
    if (r.xdir[0] == '\0') return false;
    if ((r.kind & FOLDER_KIND_ON_REQUEST) && !(mask & 0x02)) return false;
    return (r.kind & FOLDER_KIND_DEFAULT) ? (mask & 0x01) != 0 : (mask & 0x04) != 0;
}

// Prints the list of uid's folders; upper-case tags with a "selected"
// mark, or the lower-case list of every folder (wml).
void Print(const char *uid, const char *selected, int mask, bool wml) {
    int n = 0;
    FolderRecord *recs = folder_load_all(uid, &n, 0);
    if (!recs) return;
    for (int i = 0; i < n; ++i) {
        const FolderRecord &r = recs[i];
        if (wml ? r.xdir[0] == '\0' : !Listed(r, mask)) continue;
        char xname[sizeof r.xdir + 1];
        tw::CopyText(xname, Field(r.xdir));
        std::string value = Escaped(xname);
        std::string indent = Indent(recs, n, xname);
        std::string title = Escaped(Field(r.title));
        if (wml) {
            printf("<option value=\"%s\" %s>%s%s</option>\n", value.c_str(), "", indent.c_str(), title.c_str());
        } else {
            bool sel = selected && strcmp(selected, xname) == 0;
            printf("<OPTION VALUE=\"%s\" %s>%s%s</OPTION>\n", value.c_str(), sel ? "selected" : "", indent.c_str(),
                   title.c_str());
        }
    }
    folder_unload_all(recs);
}

}  // namespace

extern "C" void MFOLDER_FolderOptList(const char *uid, const char *selected, int mask) {
    Print(uid, selected, mask, false);
}

extern "C" void html_folderopt(const char *uid, const char *selected) { MFOLDER_FolderOptList(uid, selected, 5); }

extern "C" int folder_print_list(const char *selected) {
    MFOLDER_FolderOptList(session.user_addr, selected, 5);
    return 0;
}

extern "C" int MFOLDER_UserFolderOptList(const char *selected) {
    MFOLDER_FolderOptList(session.user_addr, selected, 4);
    return 0;
}

extern "C" void wml_folderopt(const char *uid) { Print(uid, nullptr, 0, true); }
