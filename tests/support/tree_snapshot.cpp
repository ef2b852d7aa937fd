// Test support implementation (see tree_snapshot.h).
#include "tree_snapshot.h"

#include <algorithm>
#include <ftw.h>
#include <sys/stat.h>

#include "tw_test.h"

namespace twtest {
namespace {

// nftw's callback has no user argument, so the snapshot being filled is global while SnapshotTree
// runs.
TreeSnapshot *g_picture = nullptr;

// FNV-1a of the file's bytes: enough to see a rewrite that keeps size and
// time.
std::string ContentHash(const char *path) {
    const std::string bytes = ReadFile(path);
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return std::to_string(h);
}

int Record(const char *path, const struct stat *st, int type, struct FTW *) {
    // Every entry records st_mode (type bits included), size and mtime down to nanoseconds.
    std::string line = std::to_string(st->st_mode) + "/" + std::to_string(st->st_size) + "/" +
                       std::to_string(st->st_mtim.tv_sec) + "." + std::to_string(st->st_mtim.tv_nsec);
    if (type == FTW_F) line += "/" + ContentHash(path);
    (*g_picture)[path] = line;
    return 0;
}

}  // namespace

TreeSnapshot SnapshotTree(const std::string &dir, const std::vector<std::string> &skip) {
    TreeSnapshot out;
    g_picture = &out;
    // FTW_PHYS records symbolic links themselves instead of their targets.
    nftw(dir.c_str(), Record, 16, FTW_PHYS);
    g_picture = nullptr;
    // Skip entries must be full paths in the same form as the keys.
    for (const std::string &p : skip) out.erase(p);
    return out;
}

std::string TreeChanges(const TreeSnapshot &before, const TreeSnapshot &after) {
    std::string out;
    // Paths of before are checked for removal or change; the second loop finds paths that only
    // after has.
    for (const auto &[path, line] : before) {
        auto it = after.find(path);
        if (it == after.end()) out += "removed " + path + "\n";
        else if (it->second != line) out += "changed " + path + "\n";
    }
    for (const auto &[path, line] : after) {
        if (!before.count(path)) out += "added " + path + "\n";
    }
    return out;
}

}  // namespace twtest
