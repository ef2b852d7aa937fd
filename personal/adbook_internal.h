// Internal helpers of the address-book family: the book's directory and the
// paths of its files (entry IDs checked before a path is built), and the
// half-width to full-width kana step of the "x-sjis" web character set.
#pragma once

#include <cstddef>

namespace tw::adbook {

// The directory of the book of owner and kind (kind ADB_KIND_PUBLIC: the
// domain's public "adbook" directory + "/" + the name before the first "@";
// else the home + "/@.address"); with create it is made (mode 0700, public
// 0770) when missing. False when the owner cannot name a book or the path
// does not fit.
bool BookDir(const char *owner, int kind, char *out, size_t size, bool create);

// BookDir + "/" + file.
bool BookFile(const char *owner, int kind, const char *file, char *out, size_t size, bool create);

// The entry file of entry_id in the book; false for an ID that
// ADB_EntryIDCheck refuses (no path is built then).
bool EntryFile(const char *owner, int kind, const char *entry_id, char *out, size_t size, bool create);

// True when the category file at path (read, never created) holds a
// category with that index.
bool CategoryIndexExists(const char *path, int index);

// True when the user's web character set is exactly "x-sjis".
bool WideKana();
// Half-width kana of text made full-width, cut to size - 1 bytes.
void MakeWide(char *text, size_t size);

}  // namespace tw::adbook
