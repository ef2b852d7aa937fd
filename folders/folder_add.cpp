// Creating folders: ML_folder_add and its forms by charset and by display
// path. The folder's number is claimed under the table's lock by creating
// its index file exclusively; the record and the next number to try go in
// with one rewrite of the table. Two processes adding at once therefore
// never share an index, and a process killed before the rewrite leaves at
// most an unlisted empty index, whose number later adds skip.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "folders/folder_edit.h"
#include "foundation/host/text.h"
#include "tarnwick_cgi.h"
#include "tarnwick_foundation.h"

using namespace tw::folders;

namespace {

// The number in an x-name "@.<digits>", 0 for any other name.
uint32_t NumberOf(std::string_view xdir) {
    if (xdir.size() < 3 || xdir.substr(0, 2) != "@.") return 0;
    uint32_t n = 0;
    for (char c : xdir.substr(2)) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<uint32_t>(c - '0');
        if (n > 1000000) return 0;
    }
    return n;
}

// Claims the first free number from start upwards by creating its index
// file exclusively; 0 when none can be made.
uint32_t ClaimNumber(const char *uid, const char *home, uint32_t start, char *xdir, size_t size) {
    for (uint32_t n = start ? start : 1; n < start + 100000; ++n) {
        snprintf(xdir, size, "@.%02u", n);
        char path[TW_PATH_MAX];
        if (!IndexPath(home, xdir, path, sizeof path)) return 0;
        tw::UniqueFd fd(tw::OpenFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600));
        if (fd) return n;
        if (errno != EEXIST) {
            LOG_FileLine(TW_ErrorLog(), "ML_folder_add ->create %s error(%d): %s", path, errno, uid);
            return 0;
        }
    }
    return 0;
}

}  // namespace

extern "C" int ML_folder_add(const char *uid, const char *parent, const char *title, int charset) {
    if (!uid || !*uid || !title || !*title) return 0;
    if (!TitleSafe(title)) {
        LOG_FileLine(TW_ErrorLog(), "ML_folder_add() fail : unsafe character in title");
        return 0;
    }
    TableEdit t;
    if (!t.open(uid)) {
        LOG_FileLine(TW_ErrorLog(), "ML_folder_add->folder_mem_load fail : %s", uid);
        return 0;
    }
    if (!GINI) return 0;
    if (static_cast<int>(t.recs.size()) >= GINI->MAX_FOLDER) return -1;
    char copied[sizeof(FolderRecord::title)] = {};
    MLG_NCopy(copied, sizeof copied, title, MLG_CharsetValToOpt(charset));
    if (TitleTaken(t.recs, parent, title)) return -2;
    bool top = !parent || !*parent;
    if (!top) {
        if (Find(t.recs, parent) < 0) return -3;
        // The new folder one level below its parent must stay within the
        // depth every tree walk follows.
        if (Depth(t.recs, parent) + 1 >= kMaxDepth) return 0;
    }
    uint32_t start = t.recs[0].next_xindex;
    if (start == 0) {
        for (const FolderRecord &r : t.recs) start = std::max(start, NumberOf(Field(r.xdir)));
        ++start;
    }
    FolderRecord rec;
    memset(&rec, 0, sizeof rec);
    uint32_t n = ClaimNumber(uid, t.home(), start, rec.xdir, sizeof rec.xdir);
    if (n == 0) return 0;
    if (!top) tw::CopyText(rec.parent, parent);
    memcpy(rec.title, copied, sizeof rec.title);
    rec.charset = static_cast<uint8_t>(charset);
    t.recs.push_back(rec);
    t.recs[0].next_xindex = n + 1;
    if (!t.commit()) {
        char path[TW_PATH_MAX];
        if (IndexPath(t.home(), Field(rec.xdir), path, sizeof path)) unlink(path);
        LOG_FileLine(TW_ErrorLog(), "ML_folder_add ->write .FOLDER error(%d): %s", errno, uid);
        return 0;
    }
    return 1;
}

extern "C" int folder_add(const char *uid, const char *parent, const char *title) {
    return ML_folder_add(uid, parent, title, 0);
}

extern "C" int ML_folder_Xadd(const char *uid, const char *path, const char *title, int charset) {
    if (!path) return ML_folder_add(uid, "", title, charset);
    // folder_getxname also matches "/inbox..." with the inbox's translated
    // title in its place.
    const char *xname = folder_getxname(uid, path);
    if (!xname) return -3;
    char parent[sizeof(FolderRecord::xdir) + 1];
    tw::CopyText(parent, xname);
    return ML_folder_add(uid, parent, title, charset);
}

extern "C" int folder_Xadd(const char *uid, const char *path, const char *title) {
    return ML_folder_Xadd(uid, path, title, 0);
}
