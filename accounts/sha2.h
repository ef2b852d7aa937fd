// SHA-256 and SHA-512 message digests (FIPS 180-4) for the SHA-crypt
// password hashes. Internal; the contexts are wiped on Final.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw::accounts {

class Sha256 {
public:
    static constexpr size_t kDigestSize = 32;
    Sha256();
    ~Sha256();
    void Update(const void *data, size_t len);
    void Final(uint8_t out[kDigestSize]);

private:
    void Block(const uint8_t *p);
    uint32_t h_[8];
    uint8_t buf_[64];
    size_t used_ = 0;
    uint64_t total_ = 0;
};

class Sha512 {
public:
    static constexpr size_t kDigestSize = 64;
    Sha512();
    ~Sha512();
    void Update(const void *data, size_t len);
    void Final(uint8_t out[kDigestSize]);

private:
    void Block(const uint8_t *p);
    uint64_t h_[8];
    uint8_t buf_[128];
    size_t used_ = 0;
    uint64_t total_ = 0;  // bytes; messages here are far below 2^61 bytes
};

}  // namespace tw::accounts
