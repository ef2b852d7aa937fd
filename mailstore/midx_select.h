// Selection of a window of sorted positions out of an array of distinct
// keys, for the windowed list queries.
//
// A window near either end (the first or the last pages, the common case)
// is found without looking at the input order: a strided sample of the keys
// gives a threshold that about a few times the wanted number of keys pass;
// one pass copies the keys beyond it into a small buffer, without branches
// (each key is written and the fill count advances by the comparison), so
// mail delivered in date order costs what shuffled mail costs. A heap, or a
// buffer cut back whenever it fills, would instead do work for every key of
// a folder whose keys arrive in the page's own order. When the sample
// misjudges (too few or too many keys pass; rare, and only a matter of
// time), and for a window in the middle, two nth_element (introselect) calls
// cut the window out of the whole array. Only the window is sorted.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "foundation/host/unique_fd.h"

namespace midx {

template <typename K>
using KeyBuf = std::unique_ptr<K, tw::FreeDeleter>;

// Copies to `out` (allocated here) every key of k[0..n) that comes before a
// sampled threshold under `before`, when those are at least the first `want`
// keys and fit the buffer; returns their number, or 0.
template <typename K, typename Before>
size_t Candidates(const K *k, size_t n, size_t want, Before before, KeyBuf<K> &out) {
    constexpr size_t kSample = 1024;
    if (n < 4 * kSample) return 0;
    const size_t stride = n / kSample;
    K sample[kSample];
    for (size_t j = 0; j < kSample; ++j)  // one key of each stride, at a scrambled place within it
        sample[j] = k[j * stride + (uint32_t(j) * 2654435761u >> 7) % stride];
    const double expect = double(want) * kSample / double(n);
    const size_t rank = size_t(expect + 3 * __builtin_sqrt(expect) + 8);
    if (rank >= kSample / 2) return 0;
    std::nth_element(sample, sample + rank, sample + kSample, before);
    const K threshold = sample[rank];
    const size_t cap = 2 * (rank + 1) * stride + want + 256;
    out.reset(static_cast<K *>(malloc((cap + 1) * sizeof(K))));
    if (!out) return 0;
    K *buf = out.get();
    size_t m = 0;
    constexpr size_t kRun = 256;  // a run cannot overflow while this much room is left
    for (size_t i = 0; i < n && m <= cap;) {
        const size_t end = std::min(n, i + std::min(kRun, cap + 1 - m));
        for (; i < end; ++i) {
            const K x = k[i];
            buf[m] = x;
            m += before(x, threshold) ? 1 : 0;
        }
    }
    return m < want || m > cap ? 0 : m;
}

// Copies sorted positions lo..last of k[0..n) to window[0..last - lo], in
// order. k keeps every key (it may be permuted).
template <typename K, typename Less>
void SelectWindow(K *k, size_t n, size_t lo, size_t last, Less less, K *window) {
    KeyBuf<K> buf;
    size_t m = 0, skipped = 0;  // positions lo..last are those of the m candidates, less `skipped`
    if (last < n / 8) {
        m = Candidates(k, n, last + 1, less, buf);
    } else if (n - lo <= n / 8) {
        m = Candidates(k, n, n - lo, [&less](const K &a, const K &b) { return less(b, a); }, buf);
        if (m) skipped = n - m;  // the largest keys only
    }
    K *c = m ? buf.get() : k;
    if (m == 0) m = n;
    lo -= skipped;
    last -= skipped;
    if (lo > 0) std::nth_element(c, c + lo, c + m, less);
    if (last + 1 < m) std::nth_element(c + lo, c + last, c + m, less);
    std::sort(c + lo, c + last + 1, less);
    std::copy(c + lo, c + last + 1, window);
}

}  // namespace midx
