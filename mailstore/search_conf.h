// The search-module configuration as the mail store reads it: a key/value
// list loaded from a file (repeating keys kept in file order), and the
// mailbox selection that decides whether moved records must also go to the
// index queue. Internal to the mail store.
#pragma once

#include <cstddef>

namespace msrch {

struct Entry {
    char key[512];
    char value[512];
    unsigned flags;  // kRemoved: never found
};
constexpr unsigned kRemoved = 0x02;

struct List {
    size_t capacity = 0;
    size_t used = 0;
    Entry *entries = nullptr;
};

// Empties the list and frees its array.
void Reset(List &list);
// 0 loaded, -2 missing arguments, -1 the file cannot be read.
int Load(List &list, const char *path);
// The first entry at or after *cursor (0 without one) with exactly this key
// that is not removed; the cursor moves past it. Null when none.
const Entry *Find(const List &list, const char *key, size_t *cursor);

// 1 when the mailbox is selected for full-text indexing by
// etc/search_module.conf (loaded once per process), else 0.
int MboxSelected(const char *mbox);
// 1 when both names are given, src is not selected and dest is.
int MoveNeedsQueue(const char *src, const char *dest);

}  // namespace msrch
