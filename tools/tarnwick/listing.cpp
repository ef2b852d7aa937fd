// Sorting a mailbox for `tarnwick ls`: the whole index read once and sorted
// in memory, the sender and subject orders through the delivery layout's
// key comparison.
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

int SortedPage(MBX_HANDLE *h, Order order, int page, int page_size, std::vector<MIDX_REC> &out, int *total) {
    out.clear();
    *total = 0;
    MIDX_REC *all = nullptr;
    int count = 0;
    int rc = MBX_IdxListGetAll(h, nullptr, nullptr, nullptr, &all, &count);
    if (rc < 0) return rc;
    std::vector<MIDX_REC> recs(all, all + count);
    free(all);
    auto newer = [](const MIDX_REC &a, const MIDX_REC &b) { return a.date > b.date; };
    auto by_key = [&newer](int key) {
        return [key, &newer](const MIDX_REC &a, const MIDX_REC &b) {
            int c = MBX_DeliveryKeyCmp(&a, &b, key);
            return c != 0 ? c < 0 : newer(a, b);
        };
    };
    switch (order) {
    case Order::kDate: std::stable_sort(recs.begin(), recs.end(), newer); break;
    case Order::kSize:
        std::stable_sort(recs.begin(), recs.end(), [&newer](const MIDX_REC &a, const MIDX_REC &b) {
            return a.size != b.size ? a.size > b.size : newer(a, b);
        });
        break;
    case Order::kFrom: std::stable_sort(recs.begin(), recs.end(), by_key(1)); break;
    case Order::kSubject: std::stable_sort(recs.begin(), recs.end(), by_key(2)); break;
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
