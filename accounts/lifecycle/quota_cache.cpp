// The user's quota cache file (".qcache" in the home): its content belongs
// to the quota check; everything that changes the messages of a user's
// folders removes it, so the next check counts afresh.
#include <cerrno>
#include <unistd.h>

#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"
#include "tarnwick_mailstore.h"

extern "C" int quota_cache_clear(const char *user) {
    char path[TW_PATH_MAX];
    if (!user || !*user || !tw::UserFilePath(user, tw::layout::kQuotaCache, path, sizeof path)) return -2;
    if (::unlink(path) != 0 && errno != ENOENT) return -1;
    return 0;
}
