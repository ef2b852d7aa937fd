// MFILE_StampName: new time-based file names (message files in buckets).
//
// A name is 10 characters of the alphabet 0-9 A-Z a-z (base 62, most
// significant digit first, so names sort by creation time). It encodes
//     ((seconds * 2^22 + process id) * 32 + counter)
// where the process id takes 22 bits (the largest Linux pid limit) and the
// counter 5 bits. The counter runs over every name the process makes, in
// any directory; after 32 names in one second the process moves its own
// clock on by a second. So one process never repeats a name, and two live
// processes never make the same one, whatever directory they use. Names run
// out in the year 2168.
//
// The name is checked to be absent from the directory; the caller claims it
// by creating the file exclusively (O_CREAT|O_EXCL) and asks again when
// that fails with EEXIST, which also covers a process id reused by another
// process within the same second.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "tarnwick_foundation.h"

namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int kNameLen = 10;
constexpr unsigned kCounterBits = 5;
constexpr unsigned kPidBits = 22;

// Process state; a forked child starts over with its own pid.
pid_t g_owner = 0;
uint64_t g_seconds = 0;
unsigned g_counter = 0;

// The next (seconds, counter) pair of this process, never repeated.
uint64_t NextStamp() {
    pid_t pid = getpid();
    uint64_t now = static_cast<uint64_t>(time(nullptr));
    if (g_owner != pid) {
        g_owner = pid;
        g_seconds = 0;
        g_counter = 0;
    }
    if (now > g_seconds) {
        g_seconds = now;
        g_counter = 0;
    } else if (++g_counter >= (1u << kCounterBits)) {
        ++g_seconds;
        g_counter = 0;
    }
    uint64_t pid_part = static_cast<uint64_t>(pid) & ((1u << kPidBits) - 1);
    return ((g_seconds << kPidBits | pid_part) << kCounterBits) | g_counter;
}

// Writes value as kNameLen base-62 digits; false when it does not fit.
bool Encode(uint64_t value, char *out) {
    for (int i = kNameLen - 1; i >= 0; --i) {
        out[i] = kAlphabet[value % 62];
        value /= 62;
    }
    return value == 0;
}

}  // namespace

extern "C" int MFILE_StampName(const char *dir, const char *prefix, int len, char *out) {
    if (out) out[0] = '\0';
    if (!dir || !out || len != kNameLen) return -1;
    if (!prefix) prefix = "";
    if (strchr(prefix, '/')) return -1;
    struct stat st;
    if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return -1;

    size_t plen = strlen(prefix);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        memcpy(out, prefix, plen);
        if (!Encode(NextStamp(), out + plen)) break;
        out[plen + kNameLen] = '\0';
        char path[4096];
        if (snprintf(path, sizeof path, "%s/%s", dir, out) >= static_cast<int>(sizeof path)) break;
        if (::lstat(path, &st) != 0) {
            if (errno == ENOENT) return 0;
            break;
        }
    }
    out[0] = '\0';
    return -1;
}
