// Selection of a window of sorted positions out of a set of distinct keys,
// for the windowed list queries.
//
// A window near either end (the first or the last pages, the common case)
// is found without looking at the input order: a strided sample of the keys
// gives a threshold that about a few times the wanted number of keys pass
// (EndFilter); one pass keeps the keys beyond it in a small buffer, testing
// a chunk of keys at a time and copying a chunk without branches only when
// one of its keys passes, so mail delivered in date order costs what
// shuffled mail costs. A heap, or a buffer cut back whenever it fills, would
// instead do work for every key of a folder whose keys arrive in the page's
// own order. A caller holding its keys in a cheaper form runs the chunk test
// itself and hands over only the chunks that may pass (PickNearEnd's scan).
// When the sample misjudges (too few or too many keys pass; rare, and only a
// matter of time), and for a window in the middle, two nth_element
// (introselect) calls cut the window out of the whole array. Only the window
// is sorted.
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

// The sample: kSample keys, one of each stride of n / kSample keys, at a
// scrambled place within it. Below kMinSampled keys the whole array is cut.
constexpr size_t kSample = 1024;
constexpr size_t kMinSampled = 4 * kSample;
inline size_t SampleStride(size_t n) { return n / kSample; }
inline size_t SamplePosition(size_t j, size_t stride) {
    return j * stride + (uint32_t(j) * 2654435761u >> 7) % stride;
}

// Keeps every key that comes before a sampled threshold under `before`
// (the order, or its reverse for the last positions), while those fit a
// buffer sized from the sample.
template <typename K, typename Before>
class EndFilter {
public:
    explicit EndFilter(Before before) : before_(before) {}

    // From the sample (permuted here) of n keys, when `want` keys are needed
    // from this end. false when the sample cannot judge so few keys.
    bool Plan(K *sample, size_t n, size_t want) {
        const double expect = double(want) * kSample / double(n);
        const size_t rank = size_t(expect + 3 * __builtin_sqrt(expect) + 3);
        if (rank >= kSample / 2) return false;
        std::nth_element(sample, sample + rank, sample + kSample, before_);
        threshold_ = sample[rank];
        cap_ = 2 * (rank + 1) * SampleStride(n) + want + 256;
        buf_.reset(static_cast<K *>(malloc((cap_ + 1) * sizeof(K))));
        return buf_ != nullptr;
    }

    const K &threshold() const { return threshold_; }

    // Keeps the passing keys among get(0..count): each key is written and
    // the fill count advances by the comparison, no branch on the key.
    template <typename Get>
    void Keep(Get get, size_t count) {
        K *buf = buf_.get();
        size_t m = m_, j = 0;
        for (; j < count && m <= cap_; ++j) {
            const K x = get(j);
            buf[m] = x;
            m += before_(x, threshold_) ? 1 : 0;
        }
        m_ = m;
        overflow_ = overflow_ || j < count;
    }

    // Keeps the passing keys of k[0..count). Most chunks hold none: one
    // test per chunk, and the copying loop only for a chunk that has one.
    void Add(const K *k, size_t count) {
        constexpr size_t kChunk = 16;
        size_t i = 0;
        for (; i + kChunk <= count; i += kChunk) {
            bool any = false;
#pragma GCC unroll 16
            for (size_t j = 0; j < kChunk; ++j) any |= before_(k[i + j], threshold_);
            if (any) Keep([k, i](size_t j) { return k[i + j]; }, kChunk);
        }
        Keep([k, i](size_t j) { return k[i + j]; }, count - i);
    }

    // The kept keys hold the `need` keys nearest the end, and fit.
    bool Holds(size_t need) const { return !overflow_ && m_ <= cap_ && m_ >= need; }
    K *keys() { return buf_.get(); }
    size_t size() const { return m_; }

private:
    Before before_;
    K threshold_{};
    size_t cap_ = 0, m_ = 0;
    bool overflow_ = false;
    KeyBuf<K> buf_;
};

// Copies sorted positions lo..last of c[0..m) to window[0..last - lo], in
// order (c is permuted).
template <typename K, typename Less>
void CutWindow(K *c, size_t m, size_t lo, size_t last, Less less, K *window) {
    if (lo > 0) std::nth_element(c, c + lo, c + m, less);
    if (last + 1 < m) std::nth_element(c + lo, c + last, c + m, less);
    std::sort(c + lo, c + last + 1, less);
    std::copy(c + lo, c + last + 1, window);
}

// The end a window lies near, if any: its first positions lie within the
// first eighth of n keys, or its last within the last eighth.
enum class WindowEnd { kNone, kFirst, kLast };
inline WindowEnd EndOf(size_t n, size_t lo, size_t last) {
    if (n < kMinSampled) return WindowEnd::kNone;
    if (last < n / 8) return WindowEnd::kFirst;
    if (n - lo <= n / 8) return WindowEnd::kLast;
    return WindowEnd::kNone;
}

// Positions lo..last of n keys into window, for a window near the first
// end (before: the order) or the last (before: its reverse): key(i) gives
// key i for the sample, scan(kept) hands the EndFilter every key that may
// pass. false when the sample misjudged.
template <typename K, typename Before, typename Less, typename KeyAt, typename Scan>
bool PickNearEnd(size_t n, size_t lo, size_t last, bool last_end, Before before, Less less, KeyAt key, Scan scan,
                 K *window) {
    EndFilter<K, Before> kept(before);
    K sample[kSample];
    const size_t stride = SampleStride(n);
    for (size_t j = 0; j < kSample; ++j) sample[j] = key(SamplePosition(j, stride));
    const size_t need = last_end ? n - lo : last + 1;
    if (!kept.Plan(sample, n, need)) return false;
    scan(kept);
    if (!kept.Holds(need)) return false;
    const size_t skipped = last_end ? n - kept.size() : 0;  // the largest keys only: the rest come before
    CutWindow(kept.keys(), kept.size(), lo - skipped, last - skipped, less, window);
    return true;
}

// Copies sorted positions lo..last of k[0..n) to window[0..last - lo], in
// order. k keeps every key (it may be permuted).
template <typename K, typename Less>
void SelectWindow(K *k, size_t n, size_t lo, size_t last, Less less, K *window) {
    const WindowEnd end = EndOf(n, lo, last);
    auto key = [k](size_t i) { return k[i]; };
    auto every = [k, n](auto &kept) { kept.Add(k, n); };
    auto after = [&less](const K &a, const K &b) { return less(b, a); };
    if (end == WindowEnd::kFirst && PickNearEnd(n, lo, last, false, less, less, key, every, window)) return;
    if (end == WindowEnd::kLast && PickNearEnd(n, lo, last, true, after, less, key, every, window)) return;
    CutWindow(k, n, lo, last, less, window);
}

}  // namespace midx
