// List queries over an index: every live record, a sorted and filtered
// window of positions, one page of that window, and a time range.
//
// Each query reads a block's header and metadata table (16 KiB) in one read.
// The windowed query turns each slot into one 64-bit sort key (class, group,
// date, and the slot itself as the tie-break) and selects the requested
// positions (midx_select.h), which delivers exactly the order a stable sort
// of the whole table would, whatever order the slots come in; records are
// then fetched in file order, neighbours in one read.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>

#include "foundation/host/unique_fd.h"
#include "mailstore/midx_format.h"
#include "mailstore/midx_select.h"
#include "tarnwick_foundation.h"

namespace midx {
namespace {

template <typename T>
using Buf = std::unique_ptr<T, tw::FreeDeleter>;

template <typename T>
T *Alloc(size_t n) {
    return static_cast<T *>(malloc(n ? n * sizeof(T) : 1));
}

bool PassesFilter(uint32_t flags, int filter) {
    if (filter == 0) return true;
    if (filter > 0) return (flags & static_cast<uint32_t>(filter)) != 0;
    return (flags & (0u - static_cast<uint32_t>(filter))) == 0;
}

constexpr const char *kListMetaError = "MIDX_RecListGet:read meta error";

// Sort key of a slot for the windowed order: smaller comes first. Bits
// 62-63: 0 live and passing, 2 live but filtered out, 3 empty (the entries of
// classes 2 and 3 compare equal among themselves); bits 60-61 the group of
// the default order; bits 28-59 the date in the requested direction. Built
// without branches, one variant per kind of order and filter (one key per
// slot of every block: this is most of a page's work beyond the reads).
struct SortKey {
    uint32_t any, none, flip;  // filter: one of `any` (if set), none of `none`; date direction
    SortKey(int sort, int filter)
        : any(filter > 0 ? static_cast<uint32_t>(filter) : 0), none(filter < 0 ? 0u - static_cast<uint32_t>(filter) : 0),
          flip(sort == MIDX_SORT_OLDEST ? 0 : UINT32_MAX) {}

    template <bool kGrouped, bool kFiltered>
    uint64_t Of(uint32_t flags, int32_t date) const {
        const uint32_t asc = static_cast<uint32_t>(date) ^ 0x80000000u;  // signed order, no overflow
        uint64_t live = uint64_t(asc ^ flip) << 28;
        if constexpr (kGrouped) {  // 0x80 first, then 0x10 with 0x100, then the rest
            const uint32_t both = (flags >> 4) & (flags >> 8) & 1u;
            live |= uint64_t(3u - (((flags >> 6) & 2u) | both)) << 60;
        }
        if constexpr (kFiltered) {
            const bool pass = ((flags & any) != 0 || any == 0) && (flags & none) == 0;
            const uint64_t out = uint64_t(0) - uint64_t(!pass);
            live = (live & ~out) | ((uint64_t(2) << 62) & out);
        }
        const uint64_t empty = uint64_t(0) - uint64_t(flags == 0);  // all ones for an empty slot
        return (live & ~empty) | ((uint64_t(3) << 62) & empty);
    }
};

// Ties between equal keys go to the lower slot, as a stable sort leaves them.
// Below 2^28 slots the slot fills the key's low bits and one word compares;
// beyond, it rides along.
constexpr uint32_t kPackedSlots = 1u << 28;
struct PackedKey {
    uint64_t v;
    PackedKey() = default;
    PackedKey(uint64_t key, uint32_t slot) : v(key | slot) {}
    uint64_t key() const { return v & ~uint64_t(kPackedSlots - 1); }
    uint32_t slot() const { return uint32_t(v & (kPackedSlots - 1)); }
    bool operator<(const PackedKey &o) const { return v < o.v; }
};
struct WideKey {
    uint64_t k;
    uint32_t s;
    WideKey() = default;
    WideKey(uint64_t key, uint32_t slot) : k(key), s(slot) {}
    uint64_t key() const { return k; }
    uint32_t slot() const { return s; }
    bool operator<(const WideKey &o) const { return k != o.k ? k < o.k : s < o.s; }
};

}  // namespace

// Records in file order, neighbours within 8 KiB in one read of at most 1 MiB.
size_t Fetch(MIDX_HANDLE *h, const Want *want, size_t n, MIDX_REC *out, const char *what) {
    constexpr int64_t kGap = 8192, kMaxRun = 1 << 20;
    if (n == 0) return 0;
    const int64_t span = RecOffset(want[n - 1].slot) + kRecSize - RecOffset(want[0].slot);
    Buf<uint8_t> buf(Alloc<uint8_t>(size_t(std::min(span, kMaxRun))));
    if (!buf) return 0;
    size_t i = 0;
    while (i < n) {
        const int64_t start = RecOffset(want[i].slot);
        int64_t end = start + kRecSize;
        size_t j = i + 1;
        for (; j < n; ++j) {
            int64_t off = RecOffset(want[j].slot);
            if (off - end > kGap || off + kRecSize - start > kMaxRun) break;
            end = off + kRecSize;
        }
        if (!Read(h->fd, buf.get(), size_t(end - start), start)) {
            LOG_FileLine(TW_ErrorLog(), "%s (%s)", what, h->path);
            return i;
        }
        for (; i < j; ++i) {
            MIDX_REC &r = out[want[i].out];
            DecodeRec(buf.get() + (RecOffset(want[i].slot) - start), r);
            r.index = static_cast<int32_t>(want[i].slot);
        }
    }
    return n;
}

}  // namespace midx

using namespace midx;

extern "C" int MIDX_RecListGet(MIDX_HANDLE *h, MIDX_REC **list, int *count, MIDX_INFO *info) {
    if (list) *list = nullptr;
    if (count) *count = 0;
    if (info) memset(info, 0, sizeof *info);
    if (!h || !list) return MIDX_EARG;
    int64_t size = FileSizeOrLog(h);
    if (size < 0) return -1;
    BlockWalk walk(h, size, BlockWalk::Part::kMeta, kListMetaError, "MIDX_RecListGet:read raw data error");
    Buf<MIDX_REC> out(Alloc<MIDX_REC>(size_t(BlockCount(size)) * kSlots));
    if (!out || walk.failed()) return -1;
    BlockTally sum, t;
    size_t n = 0;
    while (walk.Next()) {
        const uint8_t *raw = walk.Records();
        if (!raw || !walk.Tally(t)) break;
        sum.Add(t);
        for (int s = 0; s < walk.slots(); ++s) {
            if (walk.Flags(s) == 0) continue;
            DecodeRec(raw + size_t(s) * kRecSize, out.get()[n]);
            out.get()[n].index = static_cast<int32_t>(walk.block() * kSlots + s);
            ++n;
        }
    }
    if (info) sum.Store(*info);
    if (n == 0) return 0;
    if (MIDX_REC *shrunk = static_cast<MIDX_REC *>(realloc(out.get(), n * sizeof(MIDX_REC)))) {
        out.release();
        out.reset(shrunk);
    }
    *list = out.release();
    if (count) *count = static_cast<int>(n);
    return static_cast<int>(n);
}

namespace {

// Keys of the slots of the walk's current block into out[0..slots); returns
// how many pass the filter (counted only when there is one).
// The loop has no branch and is worth vectorising; GCC at -O2 would only
// vectorise loops whose trip count it knows (clang does by default).
#if defined(__GNUC__) && !defined(__clang__)
#define MIDX_VECTORISE __attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
#else
#define MIDX_VECTORISE
#endif
template <typename K, bool kGrouped, bool kFiltered>
MIDX_VECTORISE size_t FillKeys(const BlockWalk &walk, const SortKey &sort_key, K *__restrict out) {
    const uint32_t first = static_cast<uint32_t>(walk.block() * kSlots);
    const int slots = walk.slots();
    const uint8_t *meta = walk.MetaTable();
    const SortKey key_of = sort_key;
    size_t passing = 0;
    for (int s = 0; s < slots; ++s) {
        const uint64_t key = key_of.Of<kGrouped, kFiltered>(LoadLE32(meta + kMetaSize * s), LoadI32(meta + kMetaSize * s + 4));
        if constexpr (kFiltered) passing += (key >> 62) == 0;
        new (&out[s]) K(key, first + static_cast<uint32_t>(s));
    }
    return passing;
}

// The windowed query over one key representation.
template <typename K>
int Window(MIDX_HANDLE *h, int64_t size, int from, int to, int sort, int filter, MIDX_REC **list, int *count,
           int *total) {
    const int64_t nblocks = BlockCount(size);
    const size_t cap = size_t(nblocks) * kSlots;
    BlockWalk walk(h, size, BlockWalk::Part::kMeta, kListMetaError, "MIDX_ReccListGetByRange:read raw data error");
    Buf<K> keys(Alloc<K>(cap));
    if (!keys || walk.failed()) return -1;
    K *k = keys.get();

    const SortKey sort_key(sort, filter);
    const bool grouped = sort != MIDX_SORT_OLDEST && sort != MIDX_SORT_NEWEST;
    size_t (*const fill)(const BlockWalk &, const SortKey &, K *) =
        grouped ? (filter ? FillKeys<K, true, true> : FillKeys<K, true, false>)
                : (filter ? FillKeys<K, false, true> : FillKeys<K, false, false>);
    BlockTally sum, t;
    size_t n = 0, passing = 0;
    while (walk.Next() && walk.Tally(t)) {
        sum.Add(t);
        passing += fill(walk, sort_key, k + n);
        n += size_t(walk.slots());
    }

    // The window, clamped to the live count and to the slots actually read
    // (the walk keeps the live count within the slots of each block).
    const int64_t live = std::min<int64_t>(sum.live, static_cast<int64_t>(n));
    if (from < 0 || from >= live) return MIDX_ERANGE;
    const int64_t hi = std::min<int64_t>(to, live - 1);
    const size_t lo = static_cast<size_t>(from), last = static_cast<size_t>(hi);
    const size_t width = last - lo + 1;
    Buf<K> window(Alloc<K>(width));
    if (window) SelectWindow(k, n, lo, last, [](const K &a, const K &b) { return a < b; }, window.get());
    const K *win = window.get();

    Buf<MIDX_REC> out(static_cast<MIDX_REC *>(calloc(width, sizeof(MIDX_REC))));
    Buf<Want> want(Alloc<Want>(width));
    if (!out || !want || !window) {
        LOG_FileLine(TW_ErrorLog(), "MIDX_ReccListGetByRange:calloc failed (%s)", h->path);
        return -1;
    }
    // The records to fetch, in file order: a short window is sorted, a wide
    // one goes through a slot map.
    size_t m = 0;
    if (width * 16 < n) {
        for (size_t p = 0; p < width; ++p)
            if ((win[p].key() >> 62) == 0) {
                want.get()[m] = Want{win[p].slot(), static_cast<uint32_t>(m)};
                ++m;
            }
        std::sort(want.get(), want.get() + m, [](const Want &a, const Want &b) { return a.slot < b.slot; });
    } else {
        Buf<uint32_t> out_of(Alloc<uint32_t>(cap));
        if (!out_of) return -1;
        memset(out_of.get(), 0xff, cap * sizeof(uint32_t));
        uint32_t o = 0;
        for (size_t p = 0; p < width; ++p)
            if ((win[p].key() >> 62) == 0) out_of.get()[win[p].slot()] = o++;
        for (size_t slot = 0; slot < cap; ++slot)
            if (out_of.get()[slot] != UINT32_MAX) want.get()[m++] = Want{uint32_t(slot), out_of.get()[slot]};
    }
    keys.reset();
    const size_t got = Fetch(h, want.get(), m, out.get(), "MIDX_ReccListGetByRange:read raw data error");
    // After a failed read only the positions before the first missing record
    // are delivered, so the list stays in order.
    size_t delivered = m;
    for (size_t i = got; i < m; ++i) delivered = std::min<size_t>(delivered, want.get()[i].out);
    if (total) *total = static_cast<int>(std::min<int64_t>(filter ? int64_t(passing) : sum.live, INT_MAX));
    if (delivered == 0) return got < m ? -1 : 0;
    *list = out.release();
    if (count) *count = static_cast<int>(delivered);
    return static_cast<int>(delivered);
}

}  // namespace

extern "C" int MIDX_RecListGetByRange(MIDX_HANDLE *h, int from, int to, int sort, int filter, MIDX_REC **list,
                                      int *count, int *total) {
    if (list) *list = nullptr;
    if (count) *count = 0;
    if (total) *total = 0;
    if (!h || !list || to < from) return MIDX_EARG;
    int64_t size = FileSizeOrLog(h);
    if (size < 0) return -1;
    if (BlockCount(size) * kSlots < int64_t(kPackedSlots))
        return Window<PackedKey>(h, size, from, to, sort, filter, list, count, total);
    return Window<WideKey>(h, size, from, to, sort, filter, list, count, total);
}

extern "C" int MIDX_RecListGetByPage(MIDX_HANDLE *h, int page, int page_size, int sort, MIDX_REC **list,
                                     int *count, int *pages, int *total) {
    if (list) *list = nullptr;
    if (count) *count = 0;
    if (pages) *pages = 0;
    if (total) *total = 0;
    if (!h || !list || page_size < 1) return MIDX_EARG;
    const int64_t from = (int64_t(page) - 1) * page_size;
    const int64_t to = std::min<int64_t>(int64_t(page) * page_size - 1, INT_MAX);
    if (from < INT_MIN || from > INT_MAX) return MIDX_ERANGE;
    int all = 0;
    int rc = MIDX_RecListGetByRange(h, static_cast<int>(from), static_cast<int>(to), sort, 0, list, count, &all);
    if (total) *total = all;
    if (pages) *pages = static_cast<int>((int64_t(all) + page_size - 1) / page_size);
    return rc;
}

extern "C" int MIDX_RecListGetByTime(MIDX_HANDLE *h, int32_t from_time, int32_t to_time, int filter,
                                     MIDX_REC **list, int *count) {
    if (list) *list = nullptr;
    if (count) *count = 0;
    if (!h || !list) return MIDX_EARG;
    int64_t size = FileSizeOrLog(h);
    if (size < 0) return 0;
    BlockWalk walk(h, size, BlockWalk::Part::kMeta, kListMetaError, "MIDX_RecListGetByTime:read raw data error");
    Buf<Want> want(Alloc<Want>(size_t(BlockCount(size)) * kSlots));
    if (!want || walk.failed()) return 0;
    size_t m = 0;
    while (walk.Next()) {
        for (int s = 0; s < walk.slots(); ++s) {
            const uint32_t flags = walk.Flags(s);
            const int32_t date = walk.Date(s);
            if (flags == 0 || (from_time && date < from_time) || (to_time && date > to_time) ||
                !PassesFilter(flags, filter))
                continue;
            want.get()[m] = Want{static_cast<uint32_t>(walk.block() * kSlots + s), static_cast<uint32_t>(m)};
            ++m;
        }
    }
    if (m == 0) return 0;
    Buf<MIDX_REC> out(Alloc<MIDX_REC>(m));
    if (!out) return 0;
    const size_t got = Fetch(h, want.get(), m, out.get(), "MIDX_RecListGetByTime:read raw data error");
    if (got == 0) return 0;
    *list = out.release();
    if (count) *count = static_cast<int>(got);
    return static_cast<int>(got);
}
