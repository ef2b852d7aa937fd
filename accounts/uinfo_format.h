// The ".userinfo" text file of an account: "INDEX: n" first, then one
// "KEY: value" line per field that has a value, in the order of the field
// table in uinfo_file.cpp.
//
// Invariants (cited by the reader, the writer and the tests):
//   I1  The first line is "INDEX: n", n the 1-based USER.DB entry of the
//       account, 0 when it has none (user_db_format.h I4).
//   I2  No value holds CR or LF: single-line values have them written as
//       spaces, the memo keeps its line breaks as tabs (at most
//       kMemoMax bytes), so every value is exactly one line.
//   I3  A reader takes at most kLinePiece bytes of a line and discards the
//       rest of it; nothing beyond a line's end is read as another line.
//   I4  The file is replaced whole (temporary file, fsync, rename) with the
//       mode a plain create would give: a reader or a crash sees the old
//       file or the new one.
#pragma once

#include <cstddef>

namespace tw::accounts {

constexpr size_t kLinePiece = 511;
constexpr size_t kMemoMax = 1023;

}  // namespace tw::accounts
