// MLC_MergeSort: a stable merge sort of fixed-size records (equal records
// keep their order), used to sort index records of the mail store.
#include <cstdlib>
#include <cstring>

#include "tarnwick_foundation.h"

namespace {

using Compare = int (*)(const void *, const void *);

// Sorts n records at base, using tmp (n records) as scratch.
void Sort(unsigned char *base, unsigned char *tmp, size_t n, size_t size, Compare cmp) {
    if (n < 2) return;
    size_t half = n / 2;
    Sort(base, tmp, half, size, cmp);
    Sort(base + half * size, tmp, n - half, size, cmp);
    unsigned char *left = base, *left_end = base + half * size;
    unsigned char *right = left_end, *right_end = base + n * size;
    if (cmp(left_end - size, right) <= 0) return;  // already in order
    unsigned char *out = tmp;
    while (left < left_end && right < right_end) {
        unsigned char *&from = cmp(left, right) <= 0 ? left : right;
        memcpy(out, from, size);
        out += size;
        from += size;
    }
    memcpy(out, left, static_cast<size_t>(left_end - left));
    out += left_end - left;
    memcpy(out, right, static_cast<size_t>(right_end - right));
    memcpy(base, tmp, n * size);
}

}  // namespace

extern "C" int MLC_MergeSort(void *base, size_t count, size_t size, int (*cmp)(const void *, const void *)) {
    if (count < 2) return 0;
    if (!base || size == 0 || !cmp || count > SIZE_MAX / size) return -1;
    void *tmp = malloc(count * size);
    if (!tmp) return -1;
    Sort(static_cast<unsigned char *>(base), static_cast<unsigned char *>(tmp), count, size, cmp);
    free(tmp);
    return 0;
}
