// Test support: what a directory tree holds (every entry's type, mode, size,
// modification time and a hash of its bytes), and the differences between
// two such pictures. Hostile-input tests take one of the tree outside the
// root before and after a call and ask that nothing changed or appeared.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace twtest {

// Path -> "mode/size/mtime/hash" for every entry under dir (dir itself
// included; symbolic links are recorded, not followed). Paths in skip are
// left out (a log the test expects to grow).
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot SnapshotTree(const std::string &dir, const std::vector<std::string> &skip = {});

// One line per path added, removed or changed between before and after;
// empty when the trees are the same.
std::string TreeChanges(const TreeSnapshot &before, const TreeSnapshot &after);

}  // namespace twtest
