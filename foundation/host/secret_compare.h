// Comparing secrets (session keys, cookies) without telling an attacker,
// through the time taken, how many leading characters were right.
#pragma once

#include <cstddef>
#include <string_view>

namespace tw {

// True when the n bytes at a and b are equal; the time depends on n only.
bool SecretEqual(const void *a, const void *b, size_t n);
// True when the texts are equal; the time depends on their lengths only.
bool SecretEqual(std::string_view a, std::string_view b);

}  // namespace tw
