// Tag store format: the layouts of ".tag_item" (labels) and ".tag_info"
// (marks), pinned here, and the helpers the tag sources share (opening a
// file under its lock with the crash repair, appends, whole-file rewrites).
//
// Invariants of both files once no writer is inside a change (cited by the
// code and checked by the tests):
//   T1  The file is the 512-byte header followed by whole records. A torn
//       append leaves a partial tail; the next writable open cuts it off.
//       A header cut short by a crash is written again by that open.
//   T2  Header word 0 is 1, the rest of the header is zero.
//   T3  Label IDs are non-zero and unique within ".tag_item".
//   T4  No two marks have the same label ID, type and resource.
//   T5  Every mark names a label that exists: a label's marks are deleted
//       before the label, and a mark is added only after the label was seen
//       under the lock of ".tag_info" (which is taken before the labels are
//       read).
//   T6  Names, descriptions and resource names are terminated within their
//       fields.
// Changes are made so a crash leaves one of the two states: an append is one
// write at header + count x size (undone by truncation when it fails); every
// other change rewrites the whole file through tw::AtomicFile and keeps the
// lock on the new file.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "tarnwick_mailstore.h"

namespace mtag {

constexpr size_t kHdrSize = MTAG_HDR_SIZE;
constexpr size_t kItemSize = MTAG_ITEM_SIZE;
constexpr size_t kMapSize = MTAG_MAP_SIZE;
constexpr size_t kNameMax = 511;
constexpr size_t kDescMax = 1023;
constexpr size_t kResMax = MTAG_RES_SIZE - 1;

// Records are read and written as the structs themselves, which is the
// file's little-endian layout on the hosts the library supports.
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(MTAG_LABEL) == kItemSize);
static_assert(offsetof(MTAG_LABEL, id) == 0);
static_assert(offsetof(MTAG_LABEL, charset) == 4);
static_assert(offsetof(MTAG_LABEL, name) == 8);
static_assert(offsetof(MTAG_LABEL, desc) == 520);
static_assert(offsetof(MTAG_LABEL, zero) == 1544);
static_assert(sizeof(MTAG_MAP) == kMapSize);
static_assert(offsetof(MTAG_MAP, tag) == 0);
static_assert(offsetof(MTAG_MAP, type) == 4);
static_assert(offsetof(MTAG_MAP, res) == 8);
static_assert(offsetof(MTAG_MAP, zero) == 520);
static_assert(sizeof(MRES_RESULT) == 2560);
static_assert(offsetof(MRES_RESULT, label) == 512);

// Which of the two files of a handle.
enum class Which { kItems, kMarks };

// Opens one file of the handle in its mode (nothing for MTAG_MODE_NONE) and
// loads its records. Writable: created when missing, locked exclusively, the
// header written when short and a partial tail cut (T1). Read-only: a
// missing file stays closed with no records. MTAG_OK, MTAG_EOPEN or
// MTAG_ENOMEM.
int OpenFile(MTAG_HANDLE *h, Which which);

// Appends one record at header + count x size, then updates the array.
// MTAG_EWRITE (the file cut back to its old size) or MTAG_ENOMEM.
int Append(MTAG_HANDLE *h, Which which, const void *rec);

// Replaces the file with the header and records (count of them, which may
// be the handle's own array) through a locked temporary file; on success the
// handle holds the new file, locked, and its array becomes a copy of
// records. MTAG_EWRITE (the file and the array unchanged) or MTAG_ENOMEM.
int Rewrite(MTAG_HANDLE *h, Which which, const void *records, int count);

// The resource text as stored: cut to 511 bytes, zero-padded. False for a
// null or empty text.
bool ResSlot(const char *res, char (&out)[MTAG_RES_SIZE]);

// The code of a handle whose file is not open for writing, or 0.
int NeedWrite(const MTAG_HANDLE *h, Which which);

}  // namespace mtag
