// A keyed hash of texts for tables indexed by request data: SipHash-1-3
// under a key drawn from the kernel once per process, so that a client
// cannot choose names that all fall into one bucket. Internal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tw {

uint64_t KeyedHash(std::string_view text);

// The hasher for std::unordered_map keys of std::string_view.
struct KeyedHasher {
    size_t operator()(std::string_view text) const { return static_cast<size_t>(KeyedHash(text)); }
};

}  // namespace tw
