// gen_cid: a content identifier for a file put into a message or page:
// the time, the file's inode number and the login address, which together
// do not repeat for different files or logins.
#include <cstdio>
#include <sys/stat.h>

#include "foundation/host/clock.h"
#include "tarnwick_foundation.h"
#include "tarnwick_pages.h"

extern "C" const char *gen_cid(const char *path) {
    static char buf[64 + sizeof session.login_addr];
    struct stat st;
    if (!path || stat(path, &st) != 0) return nullptr;
    snprintf(buf, sizeof buf, "%lX$%X%s", static_cast<unsigned long>(tw::Now()), static_cast<unsigned>(st.st_ino),
             session.login_addr);
    return buf;
}
