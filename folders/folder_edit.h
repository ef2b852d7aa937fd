// Changing a folder table: TableEdit holds the exclusive lock on ".FOLDER"
// for the whole change, reads the table through the locked descriptor and
// writes the changed records back whole (tw::LockedRewrite: temporary file,
// fsync, rename, directory fsync). Every check a change depends on (the
// parent exists, no loop, no sibling with the title, the folder has no
// children) is made on the records read under that lock, so two processes
// changing one user's folders never act on a stale copy, and a process
// killed at any point leaves the old table or the new one.
//
// Also the rules several operations share: which titles are safe, which
// titles are taken among siblings, parent walks that end after a bounded
// number of steps.
#pragma once

#include <string_view>
#include <vector>

#include "folders/folder_format.h"
#include "foundation/host/locked_rewrite.h"
#include "tarnwick_foundation.h"

namespace tw::folders {

class TableEdit {
public:
    // Makes sure the table exists and is in order, then locks and reads it.
    // false (with the reason logged by the callee) when it cannot.
    bool open(const char *uid);
    std::vector<FolderRecord> recs;
    // Writes recs over the table (mark bytes zeroed); true once renamed.
    bool commit();
    const char *home() const { return home_; }

private:
    LockedRewrite file_;
    char path_[TW_PATH_MAX] = {};
    char home_[TW_PATH_MAX] = {};
};

// Position of the record named xname in recs, or -1.
int Find(const std::vector<FolderRecord> &recs, std::string_view xname);
inline bool IsDefault(const FolderRecord &r) { return (r.kind & FOLDER_KIND_DEFAULT) != 0; }

// A title may name a folder: not empty, no control byte, and no "/" that
// stands as a character of its own (a "/" that is the second byte of a
// double-byte character is allowed). The first 40 bytes are examined.
bool TitleSafe(const char *title);

// Some record under parent (translated for a default folder) has this
// title; with a null parent, anywhere in the table.
bool TitleTaken(const std::vector<FolderRecord> &recs, const char *parent, std::string_view title);

// Walking up from start reaches target (start == target counts). The walk
// stops after recs.size() steps, so a parent loop in a damaged table ends.
bool Reaches(const FolderRecord *recs, int n, std::string_view start, std::string_view target);

// Depth of xname (0 at the top level) and the height of its subtree (0 for
// a folder without children), both bounded by kMaxDepth.
int Depth(const std::vector<FolderRecord> &recs, std::string_view xname);
int SubtreeHeight(const std::vector<FolderRecord> &recs, std::string_view xname);

}  // namespace tw::folders
