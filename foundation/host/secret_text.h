// Secrets in text (session keys, URL keys, job ids, password hashes):
// masking for log lines and comparison without an early exit. Internal.
#pragma once

#include <cstddef>
#include <string_view>

namespace tw {

// A secret for a log line: "*" for every character but the last two
// (all "*" for a text of four characters or less).
void MaskSecret(const char *secret, char *out, size_t size);

// Comparison of secrets without an early exit: every byte is looked at,
// whatever the first difference, so the time taken does not tell how much
// of a guess was right.
// True when the n bytes at a and b are equal; the time depends on n only.
bool SecretEqual(const void *a, const void *b, size_t n);
// True when the texts are equal; the time depends on their lengths only
// (the length of a key, cookie or hash is no secret: its form is public).
bool SecretEqual(std::string_view a, std::string_view b);

}  // namespace tw
