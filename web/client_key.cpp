// The key under which an IPv6 client is stored in the 4-byte address fields
// of session records and the login history: its /64 prefix (one site or
// line, the unit an IPv6 client can cheaply change addresses within) hashed
// with HMAC-SHA-256 under a per-installation secret, so that keys cannot be
// computed, or collided with on purpose, from outside. The secret is 32
// random bytes in "etc/client_key", made on first need.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "foundation/host/sha2.h"
#include "foundation/host/atomic_file.h"
#include "foundation/host/io.h"
#include "foundation/host/unique_fd.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"
#include "web/client_addr.h"

namespace tw::web {

namespace {

// The secret's file under the root.
constexpr size_t kSecretSize = 32;
constexpr uint32_t kKeyTag = 0xF0000000u;  // host order: the top four bits
constexpr char kLabel[] = "ipv6/64";      // separates these hashes from any later use of the secret

struct Secret {
    uint8_t bytes[kSecretSize];
    ~Secret() { explicit_bzero(bytes, sizeof bytes); }
};

// Makes the secret file: 32 random bytes are written to a temporary file
// (mode 0600) and published with link(), which, like O_EXCL, fails when
// the name exists. A process that loses a race to another creator keeps
// the winner's file, and no reader ever sees a partly written secret.
bool CreateSecret(const char *path) {
    Secret s;
    if (TW_Random(s.bytes, sizeof s.bytes) != 0) {
        LOG_FileLine(TW_ErrorLog(), "TW_ClientAddr-- no random source for %s", path);
        return false;
    }
    tw::AtomicFile tmp(path, 0600);
    if (!tmp.write(s.bytes, sizeof s.bytes) || !tmp.ok() || !tw::Fsync(tmp.fd())) {
        LOG_FileLine(TW_ErrorLog(), "TW_ClientAddr-- write %s error:%d", path, errno);
        return false;
    }
    if (link(tmp.temp_path(), path) != 0 && errno != EEXIST) {
        LOG_FileLine(TW_ErrorLog(), "TW_ClientAddr-- create %s error:%d", path, errno);
        return false;
    }
    tw::SyncParentDir(path);
    return true;  // the temporary name goes with tmp
}

// The installation's secret; false (logged) when the file cannot be read
// or made, or does not hold exactly 32 bytes. A damaged file is never
// replaced: keys already stored depend on it.
bool LoadSecret(Secret &s) {
    char path[TW_PATH_MAX];
    if (TW_Path(path, sizeof path, tw::layout::kClientKeyFile) < 0) return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        tw::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (fd) {
            uint8_t buf[kSecretSize + 1];
            ssize_t got = tw::PReadFull(fd.get(), buf, sizeof buf, 0);
            bool whole = got == static_cast<ssize_t>(kSecretSize);
            if (whole) memcpy(s.bytes, buf, kSecretSize);
            explicit_bzero(buf, sizeof buf);
            if (!whole) LOG_FileLine(TW_ErrorLog(), "TW_ClientAddr-- damaged %s (size %zd)", path, got);
            return whole;
        }
        if (errno != ENOENT) break;
        if (!CreateSecret(path)) return false;
    }
    LOG_FileLine(TW_ErrorLog(), "TW_ClientAddr-- open %s error:%d", path, errno);
    return false;
}

// HMAC-SHA-256 (RFC 2104) with a 32-byte key.
void HmacSha256(const Secret &key, const uint8_t *msg, size_t len, uint8_t out[32]) {
    uint8_t pad[64];
    uint8_t inner[32];
    for (size_t i = 0; i < sizeof pad; ++i) pad[i] = static_cast<uint8_t>((i < kSecretSize ? key.bytes[i] : 0) ^ 0x36);
    tw::Sha256 in;
    in.Update(pad, sizeof pad);
    in.Update(msg, len);
    in.Final(inner);
    for (size_t i = 0; i < sizeof pad; ++i) pad[i] = static_cast<uint8_t>((i < kSecretSize ? key.bytes[i] : 0) ^ 0x5C);
    tw::Sha256 outer;
    outer.Update(pad, sizeof pad);
    outer.Update(inner, sizeof inner);
    outer.Final(out);
    explicit_bzero(pad, sizeof pad);
    explicit_bzero(inner, sizeof inner);
}

}  // namespace

uint32_t Ipv6PrefixKey(const uint8_t prefix[8]) {
    Secret s;
    if (!LoadSecret(s)) return htonl(kKeyTag);
    uint8_t msg[sizeof kLabel - 1 + 8];
    memcpy(msg, kLabel, sizeof kLabel - 1);
    memcpy(msg + sizeof kLabel - 1, prefix, 8);
    uint8_t mac[32];
    HmacSha256(s, msg, sizeof msg, mac);
    uint32_t h = static_cast<uint32_t>(mac[0]) << 24 | mac[1] << 16 | mac[2] << 8 | mac[3];
    return htonl(kKeyTag | (h & ~kKeyTag));
}

bool IsIpv6Key(uint32_t stored) { return (ntohl(stored) & kKeyTag) == kKeyTag; }

}  // namespace tw::web
