// The double-byte rule shared by the helpers that make names from user text
// (safe_cgistr, purename). Internal to the page helpers.
#pragma once

namespace tw::pages {

// True when p starts a double-byte character: a byte of 0x80 or above
// (lead_ok decides which) followed by a byte of 0x40 or above other than
// 0x7F. A lower second byte ("/", ".", a control) is a character of its
// own, so it can never hide behind a high byte.
bool DoubleByteAt(const unsigned char *p, bool (*lead_ok)(unsigned char) = nullptr);

}  // namespace tw::pages
