// List queries over an index: every live record, a sorted and filtered
// window of positions, one page of that window, and a time range.
//
// Each query reads a block's header and metadata table (16 KiB) in one read.
// The windowed query gives each slot a 64-bit sort key (class, group, date,
// and the slot itself as the tie-break), kept as two tables: the upper words
// and the lowest four date bits, the slot being the position. A window near
// either end compares only upper words, sixteen at a time, against a sampled
// threshold and builds whole keys for the few chunks that can hold a
// candidate (midx_select.h); any other window cuts positions out of every
// key. Either way the result is exactly the order a stable sort of the whole
// table would give, whatever order the slots come in; records are then
// fetched in file order, neighbours in one read.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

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
constexpr const char *kRangeRawError = "MIDX_ReccListGetByRange:read raw data error";

// Sort key of a slot for the windowed order: smaller comes first. Bits
// 62-63: 0 live and passing, 2 live but filtered out, 3 empty (the entries of
// classes 2 and 3 compare equal among themselves); bits 60-61 the group of
// the default order; bits 28-59 the date in the requested direction; bits
// 0-27 stay free for the slot. Built without branches as the upper word and
// the date's lowest four bits, one variant per kind of order and filter:
// one key per slot of every block is most of a page's work beyond the
// reads, and 32-bit lanes let the compiler build four keys per vector
// instruction.
struct Halves {
    uint32_t hi;
    uint8_t low;  // bits 28-31 of the key
    uint64_t Key() const { return uint64_t(hi) << 32 | uint64_t(low) << 28; }
};
struct SortKey {
    uint32_t any, none, flip;  // filter: one of `any` (if set), none of `none`; date direction
    SortKey(int sort, int filter)
        : any(filter > 0 ? static_cast<uint32_t>(filter) : 0), none(filter < 0 ? 0u - static_cast<uint32_t>(filter) : 0),
          flip(sort == MIDX_SORT_OLDEST ? 0x80000000u : 0x7fffffffu) {}

    template <bool kGrouped, bool kFiltered>
    Halves Of(uint32_t flags, uint32_t date) const {
        const uint32_t d = date ^ flip;  // signed order, no overflow, in the requested direction
        uint32_t hi = d >> 4;
        if constexpr (kGrouped) {  // 0x80 first (bit 29 clear), then 0x10 with 0x100 (bit 28 clear), then the rest
            const uint32_t x = ~flags;
            hi |= ((x << 22) & 0x20000000u) | (((x << 24) | (x << 20)) & 0x10000000u);
        }
        uint32_t live = 0u - uint32_t(flags != 0);  // all ones for a live slot
        uint32_t other = 0xc0000000u;                 // the class of a slot that is not live and passing
        if constexpr (kFiltered) {
            const uint32_t pass = 0u - uint32_t(((flags & any) != 0 || any == 0) && (flags & none) == 0);
            other ^= live & 0x40000000u;  // live but filtered out: class 2
            live &= pass;
        }
        return Halves{(hi & live) | (other & ~live), static_cast<uint8_t>(d & live & 0xfu)};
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

// The keys of every slot in two tables: the upper words, and the lowest
// four date bits (bits 28-31 of the key). The slot is the position, so a
// key costs five bytes, and a pass that only compares upper words reads
// four.
struct SlotKeys {
    Buf<uint32_t> hi;
    Buf<uint8_t> low;
    template <typename K>
    K At(size_t s) const {
        return K(Halves{hi.get()[s], low.get()[s]}.Key(), static_cast<uint32_t>(s));
    }
};

// Keys of the slots of the walk's current block into hi[0..slots) and
// low[0..slots); returns how many pass the filter (counted only when there
// is one). The loop has no branch and is worth vectorising; GCC at -O2
// would only vectorise loops whose trip count it knows (clang does by
// default).
#if defined(__GNUC__) && !defined(__clang__)
#define MIDX_VECTORISE __attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
#else
#define MIDX_VECTORISE
#endif
template <bool kGrouped, bool kFiltered>
MIDX_VECTORISE size_t FillKeys(const BlockWalk &walk, const SortKey &sort_key, uint32_t *__restrict hi,
                               uint8_t *__restrict low) {
    const int slots = walk.slots();
    const uint8_t *meta = walk.MetaTable();
    const SortKey key_of = sort_key;
    size_t passing = 0;
    for (int s = 0; s < slots; ++s) {
        const Halves key = key_of.Of<kGrouped, kFiltered>(LoadLE32(meta + kMetaSize * s), LoadLE32(meta + kMetaSize * s + 4));
        if constexpr (kFiltered) passing += (key.hi >> 30) == 0;
        hi[s] = key.hi;
        low[s] = key.low;
    }
    return passing;
}

// The window's keys, in order, and what the walk counted.
template <typename K>
struct Selected {
    Buf<K> window;
    size_t width = 0;
    int64_t live = 0;
    size_t passing = 0;
};

// The order of keys, and its reverse (for the last positions).
struct KeyLess {
    template <typename K>
    bool operator()(const K &a, const K &b) const {
        return a < b;
    }
};
struct KeyAfter {
    template <typename K>
    bool operator()(const K &a, const K &b) const {
        return b < a;
    }
};

// The start of the first chunk of 16 upper words from hi[i] on (i and n
// multiples of 16) that has one at or before `bound` in the direction of
// the end, or n: a chunk none of whose upper words gets there holds no key
// before the threshold (whose upper word is `bound`).
template <bool kFirst>
MIDX_VECTORISE size_t NextReaching(const uint32_t *__restrict hi, size_t i, size_t n, uint32_t bound) {
    for (; i < n; i += 16) {
        uint32_t any = 0;
        for (int j = 0; j < 16; ++j) any |= kFirst ? hi[i + j] <= bound : hi[i + j] >= bound;
        if (any) return i;
    }
    return n;
}

// Positions lo..last of a window near one end of the n slots: the sample's
// threshold (midx_select.h), then one pass over the upper words, sixteen at
// a time, that builds whole keys only for the chunks that can hold one
// before the threshold. false when the sample misjudged.
template <typename K, typename Before>
bool PickAtEnd(const SlotKeys &keys, size_t n, size_t lo, size_t last, K *window) {
    constexpr bool kFirst = std::is_same_v<Before, KeyLess>;
    auto key = [&keys](size_t i) { return keys.At<K>(i); };
    auto chunks_that_reach = [&keys, n, &key](EndFilter<K, Before> &kept) {
        const uint32_t bound = static_cast<uint32_t>(kept.threshold().key() >> 32);
        const uint32_t *hi = keys.hi.get();
        const size_t chunks = n / 16 * 16;
        for (size_t i = NextReaching<kFirst>(hi, 0, chunks, bound); i < chunks;
             i = NextReaching<kFirst>(hi, i + 16, chunks, bound))
            kept.Keep([&key, i](size_t j) { return key(i + j); }, 16);
        kept.Keep([&key, chunks](size_t j) { return key(chunks + j); }, n - chunks);
    };
    return PickNearEnd(n, lo, last, !kFirst, Before{}, KeyLess{}, key, chunks_that_reach, window);
}

// Sorted positions from..to of the order over the keys of every slot,
// clamped to the live slots, into `out`: -1 when memory runs out (logged),
// MIDX_ERANGE when `from` is past the end.
template <typename K>
int Select(MIDX_HANDLE *h, int64_t size, int from, int to, int sort, int filter, Selected<K> &out) {
    const size_t cap = size_t(BlockCount(size)) * kSlots;
    BlockWalk walk(h, size, BlockWalk::Part::kMeta, kListMetaError, kRangeRawError);
    SlotKeys keys{Buf<uint32_t>(Alloc<uint32_t>(cap)), Buf<uint8_t>(Alloc<uint8_t>(cap))};
    if (!keys.hi || !keys.low || walk.failed()) return -1;

    const SortKey sort_key(sort, filter);
    const bool grouped = sort != MIDX_SORT_OLDEST && sort != MIDX_SORT_NEWEST;
    size_t (*const fill)(const BlockWalk &, const SortKey &, uint32_t *, uint8_t *) =
        grouped ? (filter ? FillKeys<true, true> : FillKeys<true, false>)
                : (filter ? FillKeys<false, true> : FillKeys<false, false>);
    BlockTally sum, t;
    size_t n = 0;
    while (walk.Next() && walk.Tally(t)) {
        sum.Add(t);
        out.passing += fill(walk, sort_key, keys.hi.get() + n, keys.low.get() + n);
        n += size_t(walk.slots());
    }

    // The window, clamped to the live count and to the slots actually read
    // (the walk keeps the live count within the slots of each block).
    out.live = std::min<int64_t>(sum.live, static_cast<int64_t>(n));
    if (from < 0 || from >= out.live) return MIDX_ERANGE;
    const size_t lo = static_cast<size_t>(from), last = static_cast<size_t>(std::min<int64_t>(to, out.live - 1));
    out.width = last - lo + 1;
    out.window.reset(Alloc<K>(out.width));
    if (!out.window) {
        LOG_FileLine(TW_ErrorLog(), "MIDX_ReccListGetByRange:calloc failed (%s)", h->path);
        return -1;
    }
    const WindowEnd end = EndOf(n, lo, last);
    if (end == WindowEnd::kFirst && PickAtEnd<K, KeyLess>(keys, n, lo, last, out.window.get())) return 0;
    if (end == WindowEnd::kLast && PickAtEnd<K, KeyAfter>(keys, n, lo, last, out.window.get())) return 0;
    // Any other window, or a misjudged sample: every key in one table.
    Buf<K> all(Alloc<K>(n));
    if (!all) return -1;
    for (size_t s = 0; s < n; ++s) new (&all.get()[s]) K(keys.At<K>(s));
    keys = SlotKeys{};
    CutWindow(all.get(), n, lo, last, KeyLess{}, out.window.get());
    return 0;
}

// The windowed query over one key representation.
template <typename K>
int Window(MIDX_HANDLE *h, int64_t size, int from, int to, int sort, int filter, MIDX_REC **list, int *count,
           int *total) {
    const size_t cap = size_t(BlockCount(size)) * kSlots;
    Selected<K> sel;
    if (const int rc = Select(h, size, from, to, sort, filter, sel)) return rc;
    const size_t width = sel.width;
    const K *win = sel.window.get();

    Buf<MIDX_REC> out(static_cast<MIDX_REC *>(calloc(width, sizeof(MIDX_REC))));
    Buf<Want> want(Alloc<Want>(width));
    if (!out || !want) {
        LOG_FileLine(TW_ErrorLog(), "MIDX_ReccListGetByRange:calloc failed (%s)", h->path);
        return -1;
    }
    // The records to fetch, in file order: a short window is sorted, a wide
    // one goes through a slot map.
    size_t m = 0;
    if (width * 16 < cap) {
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
    sel.window.reset();
    const size_t got = Fetch(h, want.get(), m, out.get(), kRangeRawError);
    // After a failed read only the positions before the first missing record
    // are delivered, so the list stays in order.
    size_t delivered = m;
    for (size_t i = got; i < m; ++i) delivered = std::min<size_t>(delivered, want.get()[i].out);
    if (total) *total = static_cast<int>(std::min<int64_t>(filter ? int64_t(sel.passing) : sel.live, INT_MAX));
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
