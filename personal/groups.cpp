// Address groups of a book ("groupinfo", see group_format.h): reading under
// a shared lock, and every change as one read-modify-write under the
// exclusive lock (G3), refused when the file could not be read whole (G4).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "foundation/host/file_read.h"
#include "foundation/host/locked_file.h"
#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "personal/adbook_internal.h"
#include "personal/group_format.h"
#include "personal/groups_internal.h"
#include "foundation/host/locked_rewrite.h"
#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"

namespace tw::groups {

// create is passed to BookDir, which then makes a missing book directory; only the adding and
// whole-list writers ask for it.
bool GroupPath(const char *owner, int kind, char *out, size_t size, bool create) {
    return tw::adbook::BookFile(owner, kind, tw::layout::kGroupInfo, out, size, create);
}

// A missing file reads as no groups and kClean. A path that cannot be built, any other open error
// or a file over kGroupInfoCap gives kBad. Otherwise out keeps what Decode read before any stop.
ReadState Read(const char *owner, int kind, std::vector<Group> &out) {
    out.clear();
    char path[TW_PATH_MAX];
    if (!GroupPath(owner, kind, path, sizeof path, false)) return ReadState::kBad;
    tw::LockedFile f;
    if (!f.open(path, O_RDONLY, 0600, MFILE_LOCK_SH)) return errno == ENOENT ? ReadState::kClean : ReadState::kBad;
    tw::WholeFile whole;
    if (tw::ReadWholeFd(f.fd(), tw::layout::kGroupInfoCap, whole) != tw::WholeRead::kOk) return ReadState::kBad;
    return Decode(std::string_view(whole.data.get(), whole.size), out);
}

// The exclusive lock is held from Open to Replace (G3). fn edits the decoded list, sets write when
// it changed it and gives the result. A file Decode cannot read cleanly is never handed to fn
// (G4). Any open, read or write failure returns 0.
int Modify(const char *owner, int kind, const char *who, bool create,
           const std::function<int(std::vector<Group> &, bool &)> &fn) {
    char path[TW_PATH_MAX];
    std::vector<Group> groups;
    bool write = false;
    if (!GroupPath(owner, kind, path, sizeof path, create)) return 0;
    tw::LockedRewrite file;
    if (!file.Open(path, create, tw::layout::kGroupInfoCap)) {
        // Without a file there are no groups, and nothing to rewrite.
        if (!create && errno == ENOENT) return fn(groups, write);
        LOG_FileLine(TW_ErrorLog(), "%s:open %s error (%s)", who, path, strerror(errno));
        return 0;
    }
    if (Decode(file.bytes(), groups) != ReadState::kClean) {
        LOG_FileLine(TW_ErrorLog(), "%s:%s cannot be read whole, not rewritten", who, path);
        return 0;
    }
    int rc = fn(groups, write);
    // An fn that leaves write false, such as a delete that found no such name, leaves the file
    // untouched.
    if (!write) return rc;
    if (!file.Replace(Encode(groups))) {
        LOG_FileLine(TW_ErrorLog(), "%s:write %s error (%s)", who, path, strerror(errno));
        return 0;
    }
    return rc;
}

}  // namespace tw::groups

namespace {

using tw::groups::Group;
using tw::groups::ReadState;

// One shared slot for GADB_getGroup: each call frees the previous strings, so a returned pointer
// stays valid only until the next call.
GADB_GROUP g_current;

char *Dup(const std::string &s) { return tw::DupText(std::string_view(s)); }

// The groups as a caller-owned list; its size in bytes.
int HandOut(const std::vector<Group> &groups, GADB_GROUP **list, int *count) {
    // Outputs are cleared first, so every failure leaves a null list and count 0. calloc zeroes
    // the slots, so CloseGroupInfo can free a partly filled list. The return is count times
    // sizeof(GADB_GROUP).
    if (list) *list = nullptr;
    if (count) *count = 0;
    if (groups.empty() || !list) return 0;
    auto *out = static_cast<GADB_GROUP *>(calloc(groups.size(), sizeof(GADB_GROUP)));
    if (!out) return 0;
    for (size_t i = 0; i < groups.size(); ++i) {
        out[i].name = Dup(groups[i].name);
        out[i].members = Dup(groups[i].members);
        if (!out[i].name || !out[i].members) {
            CloseGroupInfo(out, static_cast<int>(groups.size()));
            return 0;
        }
    }
    *list = out;
    if (count) *count = static_cast<int>(groups.size());
    return static_cast<int>(groups.size() * sizeof(GADB_GROUP));
}

int ReadList(const char *owner, int kind, GADB_GROUP **list, int *count, bool expand) {
    std::vector<Group> groups;
    // Any state other than kClean hands out nothing, even the groups read before a stop.
    if (tw::groups::Read(owner, kind, groups) != ReadState::kClean) return HandOut({}, list, count);
    if (expand)
        for (Group &g : groups) g.members = tw::groups::Expand(owner, kind, g.members);
    return HandOut(groups, list, count);
}

}  // namespace

extern "C" {

void CloseGroupInfo(GADB_GROUP *list, int count) {
    if (!list) return;
    // count must be the number of entries handed out; each name and member text is freed before
    // the array.
    for (int i = 0; i < count; ++i) {
        free(list[i].name);
        free(list[i].members);
    }
    free(list);
}

int GADB_readGroup(const char *owner, int kind, GADB_GROUP **list, int *count) {
    return ReadList(owner, kind, list, count, false);
}

int GADB_GetGroupInfo_ID(const char *owner, int kind, GADB_GROUP **list, int *count) {
    return ReadList(owner, kind, list, count, false);
}

int GADB_GetGroupInfo(const char *owner, int kind, GADB_GROUP **list, int *count) {
    return ReadList(owner, kind, list, count, true);
}

int GADB_writeGroup(const char *owner, int kind, const GADB_GROUP *list, int count) {
    // Every group is checked before the file is opened, so one invalid group leaves the file as it
    // was.
    if (count < 0 || count > GADB_MAX_GROUPS || (count > 0 && !list)) return 0;
    std::vector<Group> next;
    for (int i = 0; i < count; ++i) {
        if (!list[i].name || !list[i].members || !tw::groups::Storable(list[i].name, list[i].members)) return 0;
        next.push_back({list[i].name, list[i].members});
    }
    // The old content is replaced whatever it held, so a damaged file does
    // not stop this writer.
    char path[TW_PATH_MAX];
    if (!tw::groups::GroupPath(owner, kind, path, sizeof path, true)) return 0;
    tw::LockedRewrite file;
    if (!file.Open(path, true, 0)) return 0;
    return file.Replace(tw::groups::Encode(next)) ? 1 : 0;
}

int GADB_addGroup(const char *owner, int kind, const char *name, const char *members) {
    if (!name || !members || !tw::groups::Storable(name, members)) return -1;
    return tw::groups::Modify(owner, kind, "GADB_addGroup", true, [&](std::vector<Group> &g, bool &write) {
        // Because create is true, the first group can make the book directory. A full list gives
        // -1 without a rewrite, while a failed read or write gives 0.
        if (g.size() >= GADB_MAX_GROUPS) return -1;
        g.push_back({name, members});
        write = true;
        return 1;
    });
}

int GADB_editGroup(const char *owner, int kind, int index, const char *name, const char *members) {
    if (!name || !members || !tw::groups::Storable(name, members)) return -1;
    return tw::groups::Modify(owner, kind, "GADB_editGroup", false, [&](std::vector<Group> &g, bool &write) {
        // index is the 0-based position in file order.
        if (index < 0 || static_cast<size_t>(index) >= g.size()) return -1;
        g[static_cast<size_t>(index)] = {name, members};
        write = true;
        return 1;
    });
}

int GADB_delGroup(const char *owner, int kind, const char *name) {
    if (!name || !*name) return -1;
    return tw::groups::Modify(owner, kind, "GADB_delGroup", false, [&](std::vector<Group> &g, bool &write) {
        size_t before = g.size();
        // Every group with that name is removed; finding none gives 0 and no rewrite.
        std::erase_if(g, [&](const Group &x) { return x.name == name; });
        write = g.size() != before;
        return write ? 1 : 0;
    });
}

int GADB_swapGroup(const char *owner, int kind, int i, int j) {
    return tw::groups::Modify(owner, kind, "GADB_swapGroup", false, [&](std::vector<Group> &g, bool &write) {
        int n = static_cast<int>(g.size());
        // Equal or out-of-range positions give -1 and leave the file alone.
        if (i < 0 || j < 0 || i >= n || j >= n || i == j) return -1;
        std::swap(g[static_cast<size_t>(i)], g[static_cast<size_t>(j)]);
        write = true;
        return 1;
    });
}

int GADB_findGroup(const char *owner, int kind, const char *name) {
    if (!name || !*name) return -1;
    std::vector<Group> groups;
    // The read state is ignored, so groups decoded before a stop can still be found. The result is
    // the 0-based position of the first match.
    tw::groups::Read(owner, kind, groups);
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].name == name) return static_cast<int>(i);
    return -1;
}

const GADB_GROUP *GADB_getGroup(const char *owner, int kind, int index) {
    // The whole file is read on each call.
    std::vector<Group> groups;
    tw::groups::Read(owner, kind, groups);
    if (index < 0 || static_cast<size_t>(index) >= groups.size()) return nullptr;
    free(g_current.name);
    free(g_current.members);
    g_current.name = Dup(groups[static_cast<size_t>(index)].name);
    g_current.members = Dup(groups[static_cast<size_t>(index)].members);
    if (!g_current.name || !g_current.members) return nullptr;
    return &g_current;
}

const GADB_GROUP *GADB_loadGroup(const char *owner, int kind, int *index) {
    if (!index) return nullptr;
    const GADB_GROUP *g = GADB_getGroup(owner, kind, *index);
    // *index is a cursor: start at 0 and call until null. It advances only on success.
    if (g) ++*index;
    return g;
}

int groupaddr_match(const GADB_GROUP *group, const char *text, int flags) {
    if (!text || !*text) return 1;
    // Only the group's name is searched, and only when flag 0x2 or 0x8 is set; member texts are
    // never tested.
    if (!group || !group->name || !(flags & (0x2 | 0x8))) return 0;
    return strstr(group->name, text) ? 1 : 0;
}

}  // extern "C"
