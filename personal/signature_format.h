// The signature file ".signature": layout, decoding into a list of used
// slots, and encoding back.
//
//   0     32 slots of 128 bytes: number (1), kind (1; 0 = free), 2 zero
//         bytes, start (4), end (4; both inclusive file offsets,
//         little-endian), title (64, NUL-terminated), 52 zero bytes
//   4096  default slot as a signed byte (-1: none)
//   4097  the texts, one after another in slot order
//
// Invariants of a file written here (cited by the tests):
//   S1  Used slots come first; slot i of them has number i and a non-zero
//       kind; every free slot is all zero.
//   S2  The first text starts at 4097 and each next one right after the
//       previous end; the file ends right after the last text, so a change
//       never leaves slack behind and the file never grows from edits.
//   S3  A text is at most 131,072 bytes; a title at most 63 bytes and a
//       terminating zero.
//   S4  The default byte is -1 or names a slot below 32; deleting the
//       default slot clears it, deleting an earlier slot moves it down.
//   S5  The file is replaced whole (tw::AtomicFile) under the writer's
//       exclusive lock, held from the read to the rename; a file whose
//       slots point outside it is not rewritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick_personal.h"

namespace tw::signature {

constexpr size_t kSlotSize = 128;
constexpr size_t kDirSize = SIGN_SLOTS * kSlotSize;
constexpr size_t kDefaultOffset = kDirSize;
constexpr size_t kTextsStart = kDirSize + 1;
constexpr size_t kStartOffset = 4;
constexpr size_t kEndOffset = 8;
constexpr size_t kTitleOffset = 12;
static_assert(kDirSize == 4096);
static_assert(kTitleOffset + SIGN_TITLE_SIZE <= kSlotSize);

struct Signature {
    uint8_t kind;
    char title[SIGN_TITLE_SIZE];
    std::string text;
};

struct File {
    int8_t default_slot = -1;
    std::vector<Signature> used;  // slots 0.. in order
};

// False when the bytes are too short for the slot directory or a used
// slot's text lies outside them.
bool Decode(std::string_view bytes, File &out);
std::string Encode(const File &file);

}  // namespace tw::signature
