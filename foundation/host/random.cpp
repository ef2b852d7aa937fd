// Kernel randomness for keys, tokens, crumbs and salts.
#include <cerrno>
#include <sys/random.h>

#include "tarnwick_foundation.h"

extern "C" int TW_Random(void *buf, size_t len) {
    auto p = static_cast<unsigned char *>(buf);
    // getrandom may fill fewer bytes than asked or be interrupted by a signal, so the loop repeats
    // until all len bytes are filled.
    while (len > 0) {
        ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}
