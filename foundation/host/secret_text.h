// Secrets in text (session keys, URL keys, job ids, password hashes):
// masking for log lines and comparison without an early exit. Internal.
#pragma once

#include <cstddef>

namespace tw {

// A secret for a log line: "*" for every character but the last two
// (all "*" for a text of four characters or less).
void MaskSecret(const char *secret, char *out, size_t size);

// Equal strings, compared over their full length without an early exit, so
// the time taken does not tell how much of a guess was right.
bool ConstantTimeEqual(const char *a, const char *b);

}  // namespace tw
