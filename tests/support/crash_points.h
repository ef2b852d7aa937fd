// Reaching every durable write of an operation: count the write points it
// passes, then run it once per point in a forked child with the I/O fault
// seam armed there (killed, torn or failed), handing each outcome to the
// test's checker. The store is rebuilt before every run (ReadTree and
// RestoreTree snapshot the files of a store for that).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/host/io.h"

namespace twtest {

// Exit status of a child that the seam killed (kKill and kTorn).
constexpr int kKilledStatus = 128 + 9;

struct CrashRun {
    long point;             // 1-based write point the fault was armed at
    tw::fault::Kind kind;
    int status;             // the child's exit status (op's result when it lived)
};

// Number of write points op passes, run in a child from the state reset()
// builds (so the dry run leaves nothing behind but what reset() rebuilds).
long CountWritePoints(const std::function<void()> &reset, const std::function<int()> &op);

// For each kind in kinds and n = 1..count: reset(), op() in a child with the
// seam armed at point n, then check(run) in this process. op's result
// becomes the child's exit status (keep it within 0..127). Returns the
// number of points (0 when the dry run found none, which is itself a
// failure reported here).
long ForEachWritePoint(const std::function<void()> &reset, const std::function<int()> &op,
                       const std::function<void(const CrashRun &)> &check,
                       std::initializer_list<tw::fault::Kind> kinds = {tw::fault::kKill, tw::fault::kTorn,
                                                                       tw::fault::kFail});

// The regular files under a directory (relative path -> content and mode),
// so that a test can put a store back exactly before each run.
struct FileState {
    std::string content;
    unsigned mode;
};
using Tree = std::map<std::string, FileState>;
Tree ReadTree(const std::string &dir);
// Makes dir hold exactly tree's files again: rewrites them and removes any
// other file (temporary files a killed writer left, for one).
void RestoreTree(const std::string &dir, const Tree &tree);
// Files of `now` that are not in `before`.
std::vector<std::string> NewFiles(const Tree &before, const Tree &now);

// "kill", "torn" or "fail", for failure messages.
const char *KindName(tw::fault::Kind kind);

}  // namespace twtest
