// Members of address groups: expanding a member text into an address list
// through the book's index, removing or renaming one member in every group,
// and walking a member text.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/host/text.h"
#include "personal/groups_internal.h"
#include "tarnwick_personal.h"

namespace tw::groups {

namespace {

// Calls fn(member) for every newline-terminated member of text; text after
// the last newline is not a member.
template <typename Fn>
void ForEachMember(std::string_view text, Fn &&fn) {
    size_t nl;
    while ((nl = text.find('\n')) != std::string_view::npos) {
        fn(text.substr(0, nl));
        text.remove_prefix(nl + 1);
    }
}

}  // namespace

std::string Expand(const char *owner, int kind, const std::string &members) {
    ADB_INDEX *recs = nullptr;
    int n = ADB_load_address(owner, kind, &recs);
    std::string out;
    ForEachMember(members, [&](std::string_view m) {
        std::string_view item = m;
        for (int i = 0; i < n; ++i)
            if (m == recs[i].name) {
                item = recs[i].email;
                break;
            }
        out.append(item);
        out += ',';
    });
    free(recs);
    if (!out.empty()) out.pop_back();
    return out;
}

}  // namespace tw::groups

namespace {

using tw::groups::Group;

// The member text without the members equal to member (true when one was
// there). std::string grows as the text needs, so no member is ever cut.
bool EditMember(const std::string &text, std::string_view member, std::string &out, std::string_view rename) {
    bool found = false;
    out.clear();
    size_t pos = 0, nl;
    while ((nl = text.find('\n', pos)) != std::string::npos) {
        std::string_view m(text.data() + pos, nl - pos);
        if (m == member) {
            found = true;
            if (!rename.empty()) out.append(rename).push_back('\n');
        } else {
            out.append(m).push_back('\n');
        }
        pos = nl + 1;
    }
    out.append(text, pos, std::string::npos);
    return found;
}

bool OneLine(const char *text) { return !strpbrk(text, "\r\n"); }

}  // namespace

extern "C" {

char *GADB_GroupIDtoMail(const char *owner, int kind, const char *members) {
    if (!members) return nullptr;
    return tw::DupText(std::string_view(tw::groups::Expand(owner, kind, members)));
}

int GADB_DelGroupUser(const char *owner, int kind, const char *member) {
    if (!member || !*member) return 0;
    return tw::groups::Modify(owner, kind, "GADB_DelGroupUser", false, [&](std::vector<Group> &g, bool &write) {
        std::vector<Group> kept;
        std::string text;
        for (Group &x : g) {
            if (EditMember(x.members, member, text, {})) {
                write = true;
                x.members = text;
            }
            // A group whose member text is left empty is deleted.
            if (tw::groups::Storable(x.name, x.members)) kept.push_back(std::move(x));
        }
        g = std::move(kept);
        return 1;
    });
}

int GADB_EditGroupUser(const char *owner, int kind, const char *old_member, const char *new_member) {
    if (!old_member || !new_member || !*old_member || !*new_member || strcmp(old_member, new_member) == 0) return 0;
    // A new name holding a line break would add members of its own.
    if (!OneLine(new_member)) return 0;
    return tw::groups::Modify(owner, kind, "GADB_EditGroupUser", false, [&](std::vector<Group> &g, bool &write) {
        std::string text;
        for (Group &x : g)
            if (EditMember(x.members, old_member, text, new_member)) {
                write = true;
                x.members = text;
            }
        return 1;
    });
}

char *parse_group_email(const char *text, int *position) {
    if (!text || !position || *position < 0) return nullptr;
    size_t len = strlen(text);
    if (static_cast<size_t>(*position) >= len) return nullptr;
    const char *start = text + *position;
    const char *nl = strchr(start, '\n');
    if (!nl) return nullptr;
    *position = static_cast<int>(nl + 1 - text);
    return tw::DupText(std::string_view(start, static_cast<size_t>(nl - start)));
}

}  // extern "C"
