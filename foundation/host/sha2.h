// SHA-256 and SHA-512 message digests (FIPS 180-4), a host crypto
// primitive: the SHA-crypt password hashes and the keyed hash of IPv6
// client prefixes use them. Internal; the contexts are wiped on Final.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw {

// One digest: bytes are gathered into blocks of kBlock bytes, each folded
// into the eight state words by the variant's compression function.
template <typename Word, size_t kBlock, size_t kDigest>
class Sha2 {
public:
    static constexpr size_t kDigestSize = kDigest;
    Sha2();
    ~Sha2();
    void Update(const void *data, size_t len);
    void Final(uint8_t out[kDigestSize]);

private:
    void Block(const uint8_t *p);
    Word h_[8];
    uint8_t buf_[kBlock];
    size_t used_ = 0;
    uint64_t total_ = 0;  // bytes; messages here are far below 2^61 bytes
};

using Sha256 = Sha2<uint32_t, 64, 32>;
using Sha512 = Sha2<uint64_t, 128, 64>;

}  // namespace tw
