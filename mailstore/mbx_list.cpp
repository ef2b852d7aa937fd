// Record lists of a mailbox: windows, flag and time filters, the whole
// folder with a caller's filter and order, the open-list-close loads, and
// the flag counters of a list.
#include <cstdlib>
#include <cstring>

#include "mailstore/mbx_internal.h"
#include "tarnwick_foundation.h"

namespace {

// The flag filter of the index queries: 0 all, positive any of the bits,
// negative none of the bits of its magnitude.
int FlagFilter(const MIDX_REC *rec, void *arg) {
    // The sign of the filter chooses the test, and the magnitude is taken in unsigned arithmetic.
    // For example, -0x100 keeps only records whose flags lack 0x100.
    int filter = *static_cast<int *>(arg);
    if (filter == 0) return 1;
    if (filter > 0) return (rec->flags & static_cast<uint32_t>(filter)) != 0;
    return (rec->flags & (0u - static_cast<uint32_t>(filter))) == 0;
}

// Keeps the records the filter accepts in a new array (512 records first,
// then growing by 1024, 2048, ...). false when memory runs out.
bool Filter(MIDX_REC *all, int n, MBX_FILTER filter, void *arg, MIDX_REC **out, int *kept) {
    // Capacity grows 512, 1536, 3584, 7680 and so on.
    size_t cap = 512, step = 1024, used = 0;
    MIDX_REC *list = static_cast<MIDX_REC *>(malloc(cap * sizeof *list));
    if (!list) return false;
    for (int i = 0; i < n; ++i) {
        if (!filter(&all[i], arg)) continue;
        if (used == cap) {
            MIDX_REC *bigger = static_cast<MIDX_REC *>(realloc(list, (cap + step) * sizeof *list));
            // On failure the partial list is freed, but `all` still belongs to the caller.
            if (!bigger) {
                free(list);
                return false;
            }
            list = bigger;
            cap += step;
            step *= 2;
        }
        list[used++] = all[i];
    }
    *out = list;
    *kept = static_cast<int>(used);
    return true;
}

// Opens the mailbox read-only, lists every record (through FlagFilter only when filter is
// nonzero), then closes. The caller frees *list.
int Load(const char *user, const char *mbox, int filter, MIDX_REC **list, int *count) {
    if (!list || !count) return MIDX_EARG;
    *list = nullptr;
    *count = 0;
    MBX_HANDLE h;
    if (MBX_Open(&h, user, mbox, MBX_FLAG_RDONLY) != 0) return -1;
    // &filter points at this function's own parameter, which is read only during this call.
    int rc = MBX_IdxListGetAll(&h, filter ? FlagFilter : nullptr, nullptr, &filter, list, count);
    MBX_Close(&h);
    return rc;
}

}  // namespace

extern "C" int MBX_IdxListGet(MBX_HANDLE *h, int from, int to, int sort, MIDX_REC **list, int *count) {
    return MBX_IdxListGetByFlag(h, from, to, sort, 0, list, count, nullptr);
}

extern "C" int MBX_IdxListGetByFlag(MBX_HANDLE *h, int from, int to, int sort, int filter, MIDX_REC **list,
                                    int *count, int *total) {
    if (!h || !list || !count) return MIDX_EARG;
    // Only negative bounds are refused here; any other range is left to MIDX_RecListGetByRange.
    if (from < 0 || to < 0) return MIDX_EARG;
    int n = 0;
    int rc = MIDX_RecListGetByRange(&h->idx, from, to, sort, filter, list, &n, total);
    // Only negative codes count as failure, and *count is set only on success.
    if (rc < 0) return rc;
    *count = n;
    return 0;
}

extern "C" int MBX_IdxListGetByTime(MBX_HANDLE *h, int32_t from_time, int32_t to_time, int filter, MIDX_REC **list,
                                    int *count) {
    if (!h || !list || !count) return MIDX_EARG;
    // A time of 0 leaves that end open, so the order is checked only when both ends are set.
    if (from_time && to_time && from_time > to_time) return MIDX_EARG;
    return MIDX_RecListGetByTime(&h->idx, from_time, to_time, filter, list, count);
}

extern "C" int MBX_IdxListGetAll(MBX_HANDLE *h, MBX_FILTER filter, MBX_COMPARE compare, void *arg, MIDX_REC **list,
                                 int *count) {
    if (!h || !list || !count) return MIDX_EARG;
    *list = nullptr;
    *count = 0;
    MIDX_REC *all = nullptr;
    int n = 0;
    int rc = MIDX_RecListGet(&h->idx, &all, &n, nullptr);
    if (rc < 0) return rc;
    if (filter) {
        MIDX_REC *kept = nullptr;
        int k = 0;
        bool ok = Filter(all, n, filter, arg, &kept, &k);
        // The unfiltered array is freed whether or not filtering succeeded.
        free(all);
        if (!ok) return -1;
        all = kept;
        n = k;
    }
    // Sorting runs only with a comparator and at least two records; if it fails, the list is freed
    // and -1 returned.
    if (compare && n > 1 && MLC_MergeSort(all, static_cast<size_t>(n), sizeof *all, compare) != 0) {
        free(all);
        return -1;
    }
    *list = all;
    *count = n;
    return 0;
}

extern "C" int MBX_IdxLoad(const char *user, const char *mbox, MIDX_REC **list, int *count) {
    return Load(user, mbox, 0, list, count);
}

extern "C" int MBX_IdxLoadByFlag(const char *user, const char *mbox, int filter, MIDX_REC **list, int *count) {
    return Load(user, mbox, filter, list, count);
}

extern "C" void MBX_IdxFlagsCnt(const MIDX_REC *recs, int count, int counters[32]) {
    if (!counters) return;
    // counters[k] ends up counting the records that have bit k set; a null recs or a count of zero
    // or less leaves all 32 at zero.
    memset(counters, 0, 32 * sizeof *counters);
    for (int i = 0; recs && i < count; ++i)
        for (int k = 0; k < 32; ++k)
            if (recs[i].flags & (1u << k)) ++counters[k];
}

// Gives the index of the lowest set bit, so 0x100 gives 8, and 0 gives 31.
extern "C" int MBX_MailFlagIdxGet(uint32_t flag) { return flag ? __builtin_ctz(flag) : 31; }
