// The stable merge sort (tw::StableSort) and its plain C entry point
// MLC_MergeSort. Top-down, with insertion sort for short stretches and a
// skip of merges whose halves are already in order; only the left half is
// copied out for a merge, so the scratch buffer holds half the records.
#include "foundation/host/merge_sort.h"

#include <cstdlib>
#include <cstring>

#include "tarnwick_foundation.h"

namespace {

struct MergeSorter {
    size_t es;
    void *c1, *c2;
    tw::SortCompare cmp;

    int32_t Cmp(const char *a, const char *b) const { return cmp(c1, c2, a, b); }

    // Stable insertion sort; tmp holds one element.
    void Insertion(char *a, size_t n, char *tmp) const {
        for (size_t i = 1; i < n; ++i) {
            char *x = a + i * es;
            size_t j = i;
            while (j > 0 && Cmp(a + (j - 1) * es, x) > 0) --j;
            if (j == i) continue;
            memcpy(tmp, x, es);
            memmove(a + (j + 1) * es, a + j * es, (i - j) * es);
            memcpy(a + j * es, tmp, es);
        }
    }

    // Sorts a[0..n) with tmp (room for n / 2 elements, at least one) as
    // scratch.
    void Run(char *a, size_t n, char *tmp) const {
        if (n <= 8) {
            Insertion(a, n, tmp);
            return;
        }
        const size_t mid = n / 2;
        Run(a, mid, tmp);
        Run(a + mid * es, n - mid, tmp);
        if (Cmp(a + (mid - 1) * es, a + mid * es) <= 0) return;  // halves already in order
        memcpy(tmp, a, mid * es);
        const char *l = tmp, *le = tmp + mid * es;
        const char *r = a + mid * es, *re = a + n * es;
        char *o = a;
        while (l < le && r < re) {
            if (Cmp(l, r) <= 0) {
                memcpy(o, l, es);
                l += es;
            } else {
                memcpy(o, r, es);
                r += es;
            }
            o += es;
        }
        if (l < le) memcpy(o, l, static_cast<size_t>(le - l));
    }
};

using PlainCompare = int (*)(const void *, const void *);

// ctx1 points at the two-argument comparison of MLC_MergeSort.
int32_t ByPlain(void *ctx1, void *, const void *a, const void *b) { return (*static_cast<PlainCompare *>(ctx1))(a, b); }

}  // namespace

namespace tw {

bool StableSort(void *base, size_t count, size_t size, void *ctx1, void *ctx2, SortCompare cmp) {
    if (count < 2) return true;
    const size_t scratch = count - count / 2;
    if (scratch > SIZE_MAX / size) return false;
    char *tmp = static_cast<char *>(malloc(scratch * size));
    if (!tmp) return false;
    MergeSorter{size, ctx1, ctx2, cmp}.Run(static_cast<char *>(base), count, tmp);
    free(tmp);
    return true;
}

}  // namespace tw

extern "C" int MLC_MergeSort(void *base, size_t count, size_t size, int (*cmp)(const void *, const void *)) {
    if (count < 2) return 0;
    if (!base || size == 0 || !cmp || count > SIZE_MAX / size) return -1;
    PlainCompare plain = cmp;
    return tw::StableSort(base, count, size, &plain, nullptr, ByPlain) ? 0 : -1;
}
