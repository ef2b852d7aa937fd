// The mail index's two sorts, whose comparison takes two caller contexts
// besides the elements.
//
// idx_qsort is the Bentley-McIlroy quicksort (insertion sort below 7
// elements, median of three or ninther pivot, three-way partition with the
// equal keys gathered at both ends, insertion sort when a partition moved
// nothing). It is not stable, and callers can see where equal elements end
// up, so its steps are kept exactly as they are, comparison for comparison.
//
// idx_mergesort is the library's stable merge sort (tw::StableSort) behind
// the index's argument checks.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/host/merge_sort.h"
#include "tarnwick_mailstore.h"

namespace {

// Exchanges elements word by word when base and size allow, else bytewise.
class Swapper {
public:
    Swapper(const char *base, size_t size) : size_(size) {
        if (reinterpret_cast<uintptr_t>(base) % 4 != 0 || size % 4 != 0) kind_ = kBytes;
        else kind_ = size == 4 ? kOneWord : kWords;
    }
    void Elem(char *a, char *b) const {
        if (kind_ == kOneWord) {
            uint32_t t, u;
            memcpy(&t, a, 4);
            memcpy(&u, b, 4);
            memcpy(a, &u, 4);
            memcpy(b, &t, 4);
        } else {
            Range(a, b, size_);
        }
    }
    // Exchanges n bytes (a multiple of the element size).
    void Range(char *a, char *b, size_t n) const {
        if (kind_ == kBytes) {
            for (size_t i = 0; i < n; ++i) {
                char t = a[i];
                a[i] = b[i];
                b[i] = t;
            }
            return;
        }
        for (size_t i = 0; i < n; i += 4) {
            uint32_t t, u;
            memcpy(&t, a + i, 4);
            memcpy(&u, b + i, 4);
            memcpy(a + i, &u, 4);
            memcpy(b + i, &t, 4);
        }
    }

private:
    enum Kind { kOneWord, kWords, kBytes };
    size_t size_;
    Kind kind_;
};

struct QSort {
    size_t es;
    void *c1, *c2;
    IDX_CMP cmp;

    int32_t Cmp(const char *a, const char *b) const { return cmp(c1, c2, a, b); }

    char *Med3(char *a, char *b, char *c) const {
        if (Cmp(a, b) < 0) return Cmp(b, c) < 0 ? b : (Cmp(a, c) < 0 ? c : a);
        return Cmp(b, c) > 0 ? b : (Cmp(a, c) < 0 ? a : c);
    }

    void Insertion(char *a, size_t n, const Swapper &sw) const {
        for (char *pm = a + es; pm < a + n * es; pm += es)
            for (char *pl = pm; pl > a && Cmp(pl - es, pl) > 0; pl -= es) sw.Elem(pl, pl - es);
    }

    void Run(char *a, size_t n) const {
        for (;;) {
            const Swapper sw(a, es);
            if (n < 7) {
                Insertion(a, n, sw);
                return;
            }
            char *pm = a + (n / 2) * es;
            if (n > 7) {
                char *pl = a, *pn = a + (n - 1) * es;
                if (n > 40) {
                    const size_t d = (n / 8) * es;
                    pl = Med3(pl, pl + d, pl + 2 * d);
                    pm = Med3(pm - d, pm, pm + d);
                    pn = Med3(pn - 2 * d, pn - d, pn);
                }
                pm = Med3(pl, pm, pn);
            }
            sw.Elem(a, pm);

            bool moved = false;
            char *pa = a + es, *pb = pa;
            char *pc = a + (n - 1) * es, *pd = pc;
            for (;;) {
                int32_t r;
                while (pb <= pc && (r = Cmp(pb, a)) <= 0) {
                    if (r == 0) {
                        moved = true;
                        sw.Elem(pa, pb);
                        pa += es;
                    }
                    pb += es;
                }
                while (pb <= pc && (r = Cmp(pc, a)) >= 0) {
                    if (r == 0) {
                        moved = true;
                        sw.Elem(pc, pd);
                        pd -= es;
                    }
                    pc -= es;
                }
                if (pb > pc) break;
                sw.Elem(pb, pc);
                moved = true;
                pb += es;
                pc -= es;
            }
            if (!moved) {
                Insertion(a, n, sw);
                return;
            }

            char *const pn = a + n * es;
            size_t r = static_cast<size_t>(pa - a) < static_cast<size_t>(pb - pa) ? static_cast<size_t>(pa - a)
                                                                                  : static_cast<size_t>(pb - pa);
            if (r > 0) sw.Range(a, pb - r, r);
            const size_t right = static_cast<size_t>(pn - pd) - es;
            r = static_cast<size_t>(pd - pc) < right ? static_cast<size_t>(pd - pc) : right;
            if (r > 0) sw.Range(pb, pn - r, r);

            if ((r = static_cast<size_t>(pb - pa)) > es) Run(a, r / es);
            if ((r = static_cast<size_t>(pd - pc)) > es) {
                a = pn - r;  // the larger part continues in this call
                n = r / es;
                continue;
            }
            return;
        }
    }
};

}  // namespace

extern "C" void idx_qsort(void *base, size_t count, size_t size, void *ctx1, void *ctx2, IDX_CMP cmp) {
    if (!base || !cmp || size == 0 || count < 2) return;
    QSort{size, ctx1, ctx2, cmp}.Run(static_cast<char *>(base), count);
}

extern "C" int idx_mergesort(void *base, size_t count, size_t size, void *ctx1, void *ctx2, IDX_CMP cmp) {
    if (size < 2) {
        errno = EINVAL;
        return -1;
    }
    if (count == 0) return 0;
    if (!base || !cmp || count > (SIZE_MAX - 4) / size) {
        errno = EINVAL;
        return -1;
    }
    return tw::StableSort(base, count, size, ctx1, ctx2, cmp) ? 0 : -1;
}
