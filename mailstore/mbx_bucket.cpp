// Bucket directories of a message directory: choosing the bucket for a new
// message file (".free" and its 3-day fast path, the process's remembered
// bucket, the search for a bucket with room) and naming a new file in it.
// Choosing never fails: errors fall back to bucket 0 or the least-filled
// bucket, and the file's creation then tells.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/host/clock.h"
#include "foundation/host/io.h"
#include "foundation/host/le_bytes.h"
#include "foundation/host/locked_file.h"
#include "foundation/host/text.h"
#include "foundation/host/unique_fd.h"
#include "foundation/storage_layout.h"
#include "mailstore/mbx_internal.h"
#include "tarnwick_foundation.h"

namespace {

constexpr int kBuckets = 256;
constexpr long kBucketFull = 16384;
constexpr int64_t kTrustSeconds = 259200;  // a verified bucket is trusted for 3 days

// The bucket the process remembers (fast path only), by ".free" path.
char g_free_path[TW_PATH_MAX];
int g_free_bucket = kBuckets;

// Entries of a bucket directory not starting with "."; counting stops at
// the limit. -1 when the directory cannot be read.
long CountEntries(const char *dir) {
    DIR *d = opendir(dir);
    if (!d) return -1;
    long n = 0;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        if (++n >= kBucketFull) break;
    }
    closedir(d);
    return n;
}

bool BucketDir(const char *msgdir, int b, char (&out)[TW_PATH_MAX]) {
    int n = snprintf(out, sizeof out, "%s/%02X", msgdir, b);
    return n > 0 && static_cast<size_t>(n) < sizeof out;
}

// Creates the bucket directory; true when this call made it.
bool Make(const char (&dir)[TW_PATH_MAX]) { return ::mkdir(dir, 0700) == 0; }

// Steps 3 and 4: the bucket for a new file, starting from `current`.
int Search(const char *msgdir, int current, bool *made) {
    char dir[TW_PATH_MAX];
    if (current == kBuckets - 1 && BucketDir(msgdir, current, dir)) {
        struct stat st;
        if (::stat(dir, &st) != 0) {
            if (Make(dir)) {
                *made = true;
                return current;
            }
        } else {
            long n = CountEntries(dir);
            if (n >= 0 && n < kBucketFull) return current;
        }
        current = 0;
    }
    int least = -1;
    long least_n = 0;
    for (int b = current; b < kBuckets; ++b) {
        if (!BucketDir(msgdir, b, dir)) break;
        struct stat st;
        if (::stat(dir, &st) != 0) {
            if (Make(dir)) {
                *made = true;
                return b;
            }
            continue;
        }
        long n = CountEntries(dir);
        if (n < 0) continue;
        if (n < kBucketFull) return b;
        if (least < 0 || n < least_n) {
            least = b;
            least_n = n;
        }
    }
    return least < 0 ? 0 : least;
}

}  // namespace

namespace mbx {

int FreeBucket(const char *msgdir, bool *made) {
    bool made_here = false;
    if (!made) made = &made_here;
    *made = false;
    char path[TW_PATH_MAX];
    int n = msgdir ? snprintf(path, sizeof path, "%s/%s", msgdir, tw::layout::kFreeBucket) : -1;
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return 0;
    if (g_free_bucket < kBuckets && MSTR_CaseCmp(g_free_path, path) == 0) return g_free_bucket;

    tw::UniqueFd fd(tw::OpenFile(path, O_RDWR | O_CREAT, 0600));
    int current = 0;
    bool valid = false;
    if (fd) {
        uint8_t word[4];
        struct stat st;
        if (tw::PReadFull(fd.get(), word, sizeof word, 0) == 4 && tw::LoadLE32(word) < kBuckets) {
            current = static_cast<int>(tw::LoadLE32(word));
            valid = true;
            if (fstat(fd.get(), &st) == 0 && tw::Now() - st.st_mtime < kTrustSeconds) {
                tw::CopyText(g_free_path, path);
                g_free_bucket = current;
                return current;
            }
        }
    }
    int choice = Search(msgdir, current, made);
    if (!fd) return choice;
    if (valid && choice == current) {
        futimens(fd.get(), nullptr);  // verified: the next 3 days take the fast path
    } else {
        uint8_t word[4];
        tw::StoreLE32(word, static_cast<uint32_t>(choice));
        tw::PWriteAll(fd.get(), word, sizeof word, 0);
    }
    return choice;
}

}  // namespace mbx

extern "C" int MBX_FreeBucketGet(const char *msgdir) { return mbx::FreeBucket(msgdir, nullptr); }

extern "C" int MBX_GetNewFile(const char *dir, int kind, char *out, size_t size, int *bucket) {
    if (!dir || !*dir || !out || !size) return MIDX_EARG;
    out[0] = '\0';
    char msgdir[TW_PATH_MAX], bdir[TW_PATH_MAX], name[16];
    int n = kind == MBX_KIND_BOARD ? snprintf(msgdir, sizeof msgdir, "%s", dir)
                                   : snprintf(msgdir, sizeof msgdir, "%s/%s", dir, tw::layout::kMsgDir);
    if (n < 0 || static_cast<size_t>(n) >= sizeof msgdir) return MIDX_EARG;
    int b = mbx::FreeBucket(msgdir, nullptr);
    if (!BucketDir(msgdir, b, bdir) || MFILE_StampName(bdir, "", 10, name) != 0) return -1;
    n = snprintf(out, size, "%s/%02X/%s", msgdir, b, name);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = '\0';
        return MIDX_EARG;
    }
    if (bucket) *bucket = b;
    return 0;
}
