// The windowed query in sender or subject order (MIDX_RecListGetByKey).
//
// Keys live in the records, so the query reads every block's records (one
// read per block, as the all-records query does) and keeps one entry per
// live record: class (marked first), the 16 key bytes as two big-endian
// words (or the date, newest first, for an unmarked record), the first 24
// bytes of the stored field as three more words (the tie-break, cut at the
// field's NUL), the slot. A window near either end keeps only the entries
// it can need while the records are read (Collector), any other keeps all;
// the window is selected over the kept entries (midx_select.h). Entries
// equal in key and tie words are in the full order already when their field
// is shorter than 24 bytes (equal fields: file order); longer fields are
// ordered once their records are fetched: a run of such entries lying
// wholly inside the window after the fetch of the window, a run that crosses
// the window's edge by fetching the whole run (the window takes its share).
// Subjects that share a long prefix (a thread's replies and forwards,
// numbered reports) thus split into short runs, and a page costs one pass
// over the records, not two.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mailstore/midx_format.h"
#include "mailstore/midx_keys.h"
#include "mailstore/midx_select.h"
#include "tarnwick_foundation.h"

namespace midx {
namespace {

template <typename T>
using Buf = std::unique_ptr<T, tw::FreeDeleter>;

constexpr const char *kRawError = "MIDX_RecListGetByKey:read raw data error";

constexpr int kTieWords = 3;

struct Entry {
    uint64_t hi, lo;            // key bytes 0-7 and 8-15 big-endian; unmarked: the date, newest first
    uint64_t tie[kTieWords];    // stored field bytes 0-23 big-endian, zero from its NUL on
    uint32_t slot;
    uint32_t unmarked;
    // -1, 0 or 1 as this entry's key and tie words come before, equal or
    // after o's (the slot left out).
    int Compare(const Entry &o) const {
        if (unmarked != o.unmarked) return unmarked < o.unmarked ? -1 : 1;
        if (hi != o.hi) return hi < o.hi ? -1 : 1;
        if (lo != o.lo) return lo < o.lo ? -1 : 1;
        for (int w = 0; w < kTieWords; ++w)
            if (tie[w] != o.tie[w]) return tie[w] < o.tie[w] ? -1 : 1;
        return 0;
    }
    bool SameKey(const Entry &o) const { return Compare(o) == 0; }
    bool KeyBefore(const Entry &o) const { return Compare(o) < 0; }
    // The tie words hold the whole field (it ends before byte 23), so equal
    // entries have equal fields and the slot orders them.
    bool Complete() const { return (tie[kTieWords - 1] & 0xff) == 0; }
};
// The entry order (slot breaks ties); a function object, so that the
// selection inlines it.
struct EntryBefore {
    bool operator()(const Entry &a, const Entry &b) const {
        const int c = a.Compare(b);
        return c != 0 ? c < 0 : a.slot < b.slot;
    }
};

uint64_t BigEndian64(const uint8_t *p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// The first 24 bytes of a stored field (at least that long) as big-endian
// words, every byte from the first NUL on zero: compared as words they order
// fields as the fields themselves compare, so far as they reach.
[[gnu::always_inline]] inline void TieWords(const uint8_t *field, uint64_t out[kTieWords]) {
    constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
    uint64_t keep = ~uint64_t(0);
    for (int w = 0; w < kTieWords; ++w) {
        const uint64_t v = BigEndian64(field + 8 * w);
        const uint64_t zero = ~(((v & kLow7) + kLow7) | v | kLow7);  // 0x80 in each zero byte
        // The bits before the first zero byte (the most significant one).
        const uint64_t before = zero ? ~(~uint64_t(0) >> __builtin_clzll(zero)) : ~uint64_t(0);
        out[w] = v & before & keep;
        keep = zero ? 0 : keep;
    }
}
static_assert(delivery::kSenderSize >= 8 * kTieWords && delivery::kSubjectSize >= 8 * kTieWords);

size_t FieldAt(int key) { return key == MIDX_KEY_SENDER ? delivery::kSender : delivery::kSubject; }

Entry Unmarked(uint32_t date, uint32_t slot) {
    const uint32_t asc = date ^ 0x80000000u;
    return Entry{~uint64_t(asc), 0, {0, 0, 0}, slot, 1};
}

Entry EntryOf(const MIDX_REC &rec, int key, uint32_t slot) {
    if (!delivery::Marked(rec)) return Unmarked(static_cast<uint32_t>(rec.date), slot);
    uint8_t bytes[kKeySize];
    KeyBytes(rec, key, bytes);
    Entry e{BigEndian64(bytes), BigEndian64(bytes + 8), {}, slot, 0};
    TieWords(delivery::At(rec, FieldAt(key)), e.tie);
    return e;
}

// The 16 key bytes of a record's file image as two big-endian words, when
// the record is marked and its keys were written (reading only the mark and
// the keys); false otherwise.
[[gnu::always_inline]] inline bool WrittenKey(const uint8_t *image, int key, uint64_t &hi, uint64_t &lo) {
    if (memcmp(image + delivery::kMark, delivery::kMarkText, sizeof delivery::kMarkText) != 0) return false;
    const uint8_t *keys = image + kSenderKey;
    uint64_t w[4];
    memcpy(w, keys, sizeof w);
    if ((w[0] | w[1] | w[2] | w[3]) == 0) return false;
    const uint8_t *k = key == MIDX_KEY_SENDER ? keys : keys + kKeySize;
    hi = BigEndian64(k);
    lo = BigEndian64(k + 8);
    return true;
}

// The entry of a record's file image whose written key words (WrittenKey)
// are hi, lo, into out: the tie words from the field's first bytes. Written
// in place: this runs for every record the window can need.
[[gnu::always_inline]] inline void KeyedEntry(const uint8_t *image, int key, uint32_t slot, uint64_t hi, uint64_t lo,
                                              Entry &out) {
    out.hi = hi;
    out.lo = lo;
    TieWords(image + FieldAt(key), out.tie);
    out.slot = slot;
    out.unmarked = 0;
}

// The full order of two fetched records with the same key: stored field,
// then slot.
bool FieldBefore(const MIDX_REC &a, const MIDX_REC &b, int key) {
    const int c = StoredField(a, key).compare(StoredField(b, key));
    return c != 0 ? c < 0 : a.index < b.index;
}

// Reads the records of the given slots (any order) into out[], index set.
// false after a failed read (logged).
bool FetchSlots(MIDX_HANDLE *h, const uint32_t *slots, size_t n, MIDX_REC *out) {
    Buf<Want> want(static_cast<Want *>(malloc(n * sizeof(Want) + 1)));
    if (!want) return false;
    for (size_t i = 0; i < n; ++i) want.get()[i] = Want{slots[i], uint32_t(i)};
    std::sort(want.get(), want.get() + n, [](const Want &a, const Want &b) { return a.slot < b.slot; });
    return Fetch(h, want.get(), n, out, kRawError) == n;
}

// Replaces win[first..first+len), the members of one run of equal entries
// that the entry order put into the window, by the members the full order
// puts there: the run (the `members` entries of e[0..n) equal to `run`)
// ordered by stored field and slot, taken from rank `rank`.
bool SettleRun(MIDX_HANDLE *h, const Entry *e, size_t n, int key, const Entry &run, size_t members, size_t rank,
               Entry *win, size_t len) {
    Buf<uint32_t> slots(static_cast<uint32_t *>(malloc(members * sizeof(uint32_t))));
    Buf<MIDX_REC> recs(static_cast<MIDX_REC *>(malloc(members * sizeof(MIDX_REC))));
    if (!slots || !recs) return false;
    size_t m = 0;
    for (size_t i = 0; i < n && m < members; ++i)
        if (e[i].SameKey(run)) slots.get()[m++] = e[i].slot;
    if (!FetchSlots(h, slots.get(), m, recs.get())) return false;
    MIDX_REC *r = recs.get();
    std::nth_element(r, r + rank, r + m, [key](const MIDX_REC &a, const MIDX_REC &b) { return FieldBefore(a, b, key); });
    std::partial_sort(r + rank, r + rank + len, r + m,
                      [key](const MIDX_REC &a, const MIDX_REC &b) { return FieldBefore(a, b, key); });
    for (size_t i = 0; i < len; ++i) win[i].slot = static_cast<uint32_t>(r[rank + i].index);
    return true;
}

// The entries a window can need, kept while the folder is read. A window
// near either end needs only the `want` entries nearest that end and the
// rest of the run of equal entries at the cut: entries are appended while
// they are not beyond the bound, and when the buffer fills it is cut back
// to those (nth_element) and the bound tightens to the cut's entry. So the
// table stays small and in cache for the first and last pages, whatever the
// order the records come in (in the worst order, the page's own, the
// buffer is cut back once per `cap - want` records). Any other window keeps
// every entry (no bound).
class Collector {
public:
    enum class End { kNone, kFirst, kLast };

    Collector(End end, size_t want, size_t all)
        : end_(end), want_(want), cap_(end == End::kNone ? all : std::max<size_t>(4 * want, 2048)),
          buf_(static_cast<Entry *>(malloc((cap_ + 1) * sizeof(Entry)))) {}
    bool ok() const { return buf_ != nullptr; }

    // false when the buffer could not grow.
    bool Add(const Entry &x) {
        if (bounded_ && Beyond(x)) return true;
        buf_.get()[m_++] = x;
        return m_ < cap_ || end_ == End::kNone || Cut();
    }

    // Whether a marked entry whose key words are hi, lo is beyond the bound
    // whatever its tie words: most records of a folder are, and need no
    // entry.
    bool BeyondOnKey(uint64_t hi, uint64_t lo) const {
        if (!bounded_) return false;
        const int c = bound_.unmarked ? -1 : hi != bound_.hi ? (hi < bound_.hi ? -1 : 1) : lo != bound_.lo ? (lo < bound_.lo ? -1 : 1) : 0;
        return end_ == End::kFirst ? c > 0 : c < 0;
    }

    Entry *entries() { return buf_.get(); }
    size_t size() const { return m_; }

private:
    bool Beyond(const Entry &x) const {
        const int c = x.Compare(bound_);
        return end_ == End::kFirst ? c > 0 : c < 0;
    }
    bool Cut() {
        Entry *b = buf_.get();
        if (end_ == End::kFirst)
            std::nth_element(b, b + want_ - 1, b + m_, EntryBefore{});
        else
            std::nth_element(b, b + want_ - 1, b + m_, [](const Entry &x, const Entry &y) { return EntryBefore{}(y, x); });
        bound_ = b[want_ - 1];
        bounded_ = true;
        m_ = size_t(std::partition(b, b + m_, [this](const Entry &x) { return !Beyond(x); }) - b);
        if (m_ <= cap_ / 2) return true;
        // A long run of equal entries at the cut: room for it and as much again.
        Entry *grown = static_cast<Entry *>(realloc(b, (2 * cap_ + 1) * sizeof(Entry)));
        if (!grown) return false;
        buf_.release();
        buf_.reset(grown);
        cap_ *= 2;
        return true;
    }

    End end_;
    size_t want_, cap_, m_ = 0;
    Buf<Entry> buf_;
    Entry bound_{};
    bool bounded_ = false;
};

}  // namespace
}  // namespace midx

using namespace midx;

extern "C" int MIDX_RecListGetByKey(MIDX_HANDLE *h, int key, int from, int to, MIDX_REC **list, int *count,
                                    int *total) {
    if (list) *list = nullptr;
    if (count) *count = 0;
    if (total) *total = 0;
    if (!h || !list || to < from || (key != MIDX_KEY_SENDER && key != MIDX_KEY_SUBJECT)) return MIDX_EARG;
    const int64_t size = FileSizeOrLog(h);
    if (size < 0) return -1;
    if (from < 0) return MIDX_ERANGE;
    // A window within the first or the last eighth of the slots keeps only
    // the entries near its end (the live count is known only at the end:
    // the slots bound it).
    const int64_t nblocks = BlockCount(size);
    const size_t all = nblocks ? size_t(nblocks - 1) * kSlots + size_t(SlotsInBlock(size, nblocks - 1)) : 0;
    const size_t hi_want = std::min<size_t>(size_t(to), all) + 1, lo_want = all > size_t(from) ? all - size_t(from) : 1;
    Collector::End end = Collector::End::kNone;
    if (hi_want <= all / 8) end = Collector::End::kFirst;
    else if (lo_want <= all / 8) end = Collector::End::kLast;
    Collector kept(end, end == Collector::End::kFirst ? hi_want : lo_want, all);
    BlockWalk walk(h, size, BlockWalk::Part::kMeta, "MIDX_RecListGet:read meta error", kRawError);
    if (!kept.ok() || walk.failed()) return -1;
    size_t n = 0;  // live records
    while (walk.Next()) {
        const uint8_t *raw = walk.Records();
        if (!raw) return -1;
        const uint32_t first = static_cast<uint32_t>(walk.block() * kSlots);
        for (int s = 0; s < walk.slots(); ++s) {
            if (walk.Flags(s) == 0) continue;
            ++n;
            const uint8_t *image = raw + size_t(s) * kRecSize;
            const uint32_t slot = first + static_cast<uint32_t>(s);
            uint64_t hi, lo;
            Entry x;
            if (WrittenKey(image, key, hi, lo)) {
                if (kept.BeyondOnKey(hi, lo)) continue;
                KeyedEntry(image, key, slot, hi, lo, x);
            } else {  // unmarked, or keys never written: from the decoded record
                MIDX_REC rec;
                DecodeRec(image, rec);
                x = EntryOf(rec, key, slot);
            }
            if (!kept.Add(x)) return -1;
        }
    }
    if (walk.failed()) return -1;
    if (size_t(from) >= n) return MIDX_ERANGE;
    if (total) *total = static_cast<int>(std::min<size_t>(n, INT_MAX));
    // The kept entries are positions skip.. of the whole order: with a
    // bound at the last end, the records left out all come before them;
    // with one at the first end, after them.
    Entry *e = kept.entries();
    const size_t m = kept.size(), skip = end == Collector::End::kLast ? n - m : 0;
    const size_t lo = size_t(from), last = std::min<size_t>(size_t(to), n - 1), width = last - lo + 1;

    Buf<Entry> window(static_cast<Entry *>(malloc(width * sizeof(Entry))));
    if (!window) return -1;
    Entry *win = window.get();
    SelectWindow(e, m, lo - skip, last - skip, EntryBefore{}, win);

    // Runs of equal entries at the window's edges whose order needs the
    // fields, and whether they reach beyond it: counted in one pass
    // (SelectWindow keeps every entry in e).
    const Entry edge[2] = {win[0], win[width - 1]};
    bool open[2];
    for (int j = 0; j < 2; ++j) open[j] = !edge[j].unmarked && !edge[j].Complete();
    size_t before[2] = {skip, skip}, members[2] = {0, 0};
    if (open[0] || open[1])
        for (size_t i = 0; i < m; ++i)
            for (int j = 0; j < 2; ++j) {
                if (!open[j]) continue;
                const int c = e[i].Compare(edge[j]);
                before[j] += c < 0;
                members[j] += c == 0;
            }
    for (int j = 0; j < 2; ++j) {
        if (!open[j]) continue;
        size_t first = 0;  // where the run starts in the window
        while (!win[first].SameKey(edge[j])) ++first;
        size_t len = 0;
        while (first + len < width && win[first + len].SameKey(edge[j])) ++len;
        if (len == members[j]) continue;  // wholly inside: ordered after the fetch
        if (j == 1 && first == 0) break;  // one run fills the window: settled already
        if (!SettleRun(h, e, m, key, edge[j], members[j], lo + first - before[j], win + first, len)) return -1;
    }

    Buf<MIDX_REC> out(static_cast<MIDX_REC *>(calloc(width, sizeof(MIDX_REC))));
    Buf<uint32_t> slots(static_cast<uint32_t *>(malloc(width * sizeof(uint32_t))));
    if (!out || !slots) {
        LOG_FileLine(TW_ErrorLog(), "MIDX_RecListGetByKey:calloc failed (%s)", h->path);
        return -1;
    }
    for (size_t i = 0; i < width; ++i) slots.get()[i] = win[i].slot;
    if (!FetchSlots(h, slots.get(), width, out.get())) return -1;
    // The window's set is right; its order within runs of equal keys comes
    // from the fields.
    Buf<Entry> order(static_cast<Entry *>(malloc(width * sizeof(Entry))));
    if (!order) return -1;
    for (size_t i = 0; i < width; ++i) order.get()[i] = EntryOf(out.get()[i], key, uint32_t(i));  // slot: place in out
    const MIDX_REC *got = out.get();
    std::sort(order.get(), order.get() + width, [key, got](const Entry &x, const Entry &y) {
        if (!x.SameKey(y)) return x.KeyBefore(y);
        if (x.unmarked) return got[x.slot].index < got[y.slot].index;
        return FieldBefore(got[x.slot], got[y.slot], key);
    });
    Buf<MIDX_REC> sorted(static_cast<MIDX_REC *>(malloc(width * sizeof(MIDX_REC))));
    if (!sorted) return -1;
    for (size_t i = 0; i < width; ++i) sorted.get()[i] = got[order.get()[i].slot];
    out = std::move(sorted);
    *list = out.release();
    if (count) *count = static_cast<int>(width);
    return static_cast<int>(width);
}
