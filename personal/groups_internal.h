// Internal interface between the group functions (groups.cpp) and the
// member functions (group_members.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "personal/group_format.h"

namespace tw::groups {

bool GroupPath(const char *owner, int kind, char *out, size_t size, bool create);
// All groups of the book under a shared lock (a missing file: none).
ReadState Read(const char *owner, int kind, std::vector<Group> &out);
// One change under the exclusive lock: fn edits the groups and sets write
// when the file is to be rewritten; its result is returned, or 0 when the
// file could not be read whole (nothing is then written) or rewritten.
// Without create a missing file is an empty list that is never written.
int Modify(const char *owner, int kind, const char *who, bool create,
           const std::function<int(std::vector<Group> &, bool &write)> &fn);
// A member text as an address list: members naming an index entry become
// its e-mail address; items joined by ",".
std::string Expand(const char *owner, int kind, const std::string &members);

}  // namespace tw::groups
