// The download store: files spread over 64 x 64 directories under a root,
// chosen by a key computed from the file name up to its first "_".
#include <cstdint>
#include <cstdio>

#include "foundation/host/le_bytes.h"
#include "foundation/layout.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"

namespace {

// Four byte lanes fed in turn with the name's bytes, read as a
// little-endian 32-bit number, modulo 4096.
unsigned StoreKey(const char *name) {
    uint8_t lanes[4] = {};
    for (int i = 0; name && name[i] && name[i] != '_'; ++i) lanes[i % 4] = static_cast<uint8_t>(lanes[i % 4] + static_cast<uint8_t>(name[i]));
    return tw::LoadLE32(lanes) % 4096;
}

}  // namespace

extern "C" char *filename2path_2level_64_64(const char *name, const char *root) {
    static char path[1024];
    char default_root[TW_PATH_MAX];
    if (!root) {
        if (TW_Path(default_root, sizeof default_root, tw::layout::kDownloadDir) < 0) {
            path[0] = '\0';
            return path;
        }
        root = default_root;
    }
    unsigned k = StoreKey(name);
    char rel[16];
    snprintf(rel, sizeof rel, "%02X/%02X", k >> 6, k & 63);
    int n = snprintf(path, sizeof path, "%s/%s", root, rel);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        path[0] = '\0';
        return path;
    }
    tw::MakeDirPath(root, rel, 0700);
    return path;
}
