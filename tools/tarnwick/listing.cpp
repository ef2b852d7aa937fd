// Sorting a mailbox for `tarnwick ls`: sender and subject pages from the
// index's windowed key query; date and size orders from the whole index
// read once and sorted in memory.
#include "tools/tarnwick/listing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace twcli {

bool ParseOrder(const char *text, Order *out) {
    static constexpr struct {
        const char *name;
        Order order;
    } kNames[] = {{"date", Order::kDate}, {"size", Order::kSize}, {"from", Order::kFrom}, {"subject", Order::kSubject}};
    for (const auto &n : kNames) {
        if (!strcmp(text, n.name)) {
            *out = n.order;
            return true;
        }
    }
    return false;
}

namespace {

// Sender and subject pages come windowed from the index's key query.
int KeyPage(MBX_HANDLE *h, int key, int page, int page_size, std::vector<MIDX_REC> &out, int *total) {
    MIDX_INFO info{};
    if (int rc = MBX_InfoGet(h, &info); rc < 0) return rc;
    const int live = info.count;
    *total = live;
    long from = page == 0 ? 0 : static_cast<long>(page - 1) * page_size;
    long to = page == 0 ? live - 1L : std::min<long>(from + page_size, live) - 1;
    if (from >= live) return 0;
    MIDX_REC *list = nullptr;
    int count = 0;
    int rc = MIDX_RecListGetByKey(&h->idx, key, static_cast<int>(from), static_cast<int>(to), &list, &count, total);
    if (rc == MIDX_ERANGE) return 0;  // the mailbox shrank meanwhile: an empty page
    if (rc < 0) return rc;
    out.assign(list, list + count);
    free(list);
    return 0;
}

}  // namespace

int SortedPage(MBX_HANDLE *h, Order order, int page, int page_size, std::vector<MIDX_REC> &out, int *total) {
    out.clear();
    *total = 0;
    if (order == Order::kFrom) return KeyPage(h, MIDX_KEY_SENDER, page, page_size, out, total);
    if (order == Order::kSubject) return KeyPage(h, MIDX_KEY_SUBJECT, page, page_size, out, total);
    // Date and size: the whole index read once and sorted here.
    MIDX_REC *all = nullptr;
    int count = 0;
    int rc = MBX_IdxListGetAll(h, nullptr, nullptr, nullptr, &all, &count);
    if (rc < 0) return rc;
    std::vector<MIDX_REC> recs(all, all + count);
    free(all);
    auto newer = [](const MIDX_REC &a, const MIDX_REC &b) { return a.date > b.date; };
    if (order == Order::kDate) {
        std::stable_sort(recs.begin(), recs.end(), newer);
    } else {
        std::stable_sort(recs.begin(), recs.end(), [&newer](const MIDX_REC &a, const MIDX_REC &b) {
            return a.size != b.size ? a.size > b.size : newer(a, b);
        });
    }
    *total = count;
    if (page == 0) {
        out.swap(recs);
        return 0;
    }
    size_t from = static_cast<size_t>(page - 1) * static_cast<size_t>(page_size);
    if (from < recs.size())
        out.assign(recs.begin() + static_cast<long>(from),
                   recs.begin() + static_cast<long>(std::min(recs.size(), from + static_cast<size_t>(page_size))));
    return 0;
}

}  // namespace twcli
