// Address groups: the layout of "groupinfo" and its strict decoder and
// encoder, shared by the group functions and the member edits.
//
//   count (4) | count x 140-byte headers | member texts
//   header: number (4), name (128, NUL-terminated), start (4), end (4)
//
// All integers little-endian; start and end are file offsets, inclusive.
//
// Invariants of a "groupinfo" written here (cited by the tests):
//   G1  0 <= count <= GADB_MAX_GROUPS and the headers fit in the file.
//   G2  Header i has number i, a non-empty name and a non-empty member
//       text; the first text starts at 4 + count * 140, each next one right
//       after the previous end, and every end lies inside the file.
//   G3  The file is replaced whole (tw::AtomicFile) under the writer's
//       exclusive lock, which is held from the read to the rename: a writer
//       never works from a copy another writer has since replaced.
//   G4  A writer whose read of the file stopped early or met an impossible
//       count or offset fails without rewriting, so groups it could not read
//       are never dropped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tw::groups {

constexpr size_t kCountSize = 4;
constexpr size_t kHeaderSize = 140;
constexpr size_t kNameSize = 128;
constexpr size_t kNameOffset = 4;
constexpr size_t kStartOffset = 132;
constexpr size_t kEndOffset = 136;
static_assert(kEndOffset + 4 == kHeaderSize);
static_assert(kNameOffset + kNameSize == kStartOffset);

struct Group {
    std::string name;
    std::string members;
};

enum class ReadState {
    kClean,    // every header read
    kStopped,  // a header with an empty name, a non-positive length or an empty text
    kBad,      // impossible count or offset
};

// Decodes the file's bytes; out holds the groups read before any stop.
ReadState Decode(std::string_view bytes, std::vector<Group> &out);
// The bytes of a file holding groups (G1, G2 when every group is valid).
std::string Encode(const std::vector<Group> &groups);
// A group may be stored: non-empty name and member text (G2).
bool Storable(std::string_view name, std::string_view members);

}  // namespace tw::groups
