// The installation root and shared-memory key: read once per process from
// TARNWICK_ROOT / TARNWICK_SHM_KEY (secure_getenv), defaults "/webmail" and
// 898989. Every fixed path of the system is built from here.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/host/host_log.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"

namespace {

struct RootState {
    bool loaded = false;
    char root[256] = {};
    int shm_key = TW_DEFAULT_SHM_KEY;
    char error_log[300] = {};
};

RootState g_root;

void LoadRoot() {
    const char *env = secure_getenv("TARNWICK_ROOT");
    const char *root = (env && *env) ? env : TW_DEFAULT_ROOT;
    size_t len = strlen(root);
    while (len > 1 && root[len - 1] == '/') --len;  // no trailing slash
    if (len >= sizeof g_root.root) {
        root = TW_DEFAULT_ROOT;
        len = strlen(root);
    }
    memcpy(g_root.root, root, len);
    g_root.root[len] = '\0';

    g_root.shm_key = TW_DEFAULT_SHM_KEY;
    if (const char *key = secure_getenv("TARNWICK_SHM_KEY"); key && *key) {
        char *end = nullptr;
        errno = 0;
        long v = strtol(key, &end, 0);
        if (errno == 0 && end && *end == '\0' && v > 0 && v <= INT_MAX) g_root.shm_key = static_cast<int>(v);
    }
    snprintf(g_root.error_log, sizeof g_root.error_log, "%s/%s", g_root.root, tw::layout::kErrorLog);
    g_root.loaded = true;
    // The host services log their own failures here from now on.
    tw::SetHostErrorLog(TW_ErrorLog);
}

inline const RootState &Root() {
    if (!g_root.loaded) LoadRoot();
    return g_root;
}

}  // namespace

extern "C" {

const char *TW_Root(void) { return Root().root; }

int TW_ShmKey(void) { return Root().shm_key; }

const char *TW_ErrorLog(void) { return Root().error_log; }

void TW_RootReload(void) { LoadRoot(); }

int TW_Path(char *out, size_t size, const char *rel) {
    if (!out || size == 0) return -1;
    const char *root = Root().root;
    while (rel && *rel == '/') ++rel;
    int n = snprintf(out, size, "%s/%s", root, rel ? rel : "");
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = '\0';
        return -1;
    }
    return n;
}

}  // extern "C"
