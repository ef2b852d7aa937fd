// idx_qsort and idx_mergesort: results, stability, the quicksort's exact
// placement of equal elements, contexts and errors.
#include <algorithm>
#include <cerrno>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tarnwick_mailstore.h"

// The allocation-failure case needs malloc to answer null under the address
// sanitizer too.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// Key is the only field the comparators read; tag holds the element's original position so
// stability and the permutation check can be traced, and pad makes each element twelve bytes.
struct Item {
    int32_t key;
    int32_t tag;
    int32_t pad;
};

// ctx1 points at the direction (+1 ascending, -1 descending); ctx2 counts calls.
int32_t ByKey(void *ctx1, void *ctx2, const void *a, const void *b) {
    // Every call is counted through ctx2, so both context pointers must be non-null whenever ByKey
    // is the comparator.
    ++*static_cast<long *>(ctx2);
    int32_t x = static_cast<const Item *>(a)->key, y = static_cast<const Item *>(b)->key;
    // Multiplying by the direction flips the sign for a descending sort: keys 1 and 2 give -1
    // ascending and 1 with direction -1.
    return (x < y ? -1 : x > y ? 1 : 0) * *static_cast<int *>(ctx1);
}

// Three-byte elements: the key is the first byte.
int32_t ByFirstByte(void *, void *, const void *a, const void *b) {
    // Both bytes lie in 0..255, so the difference stays within -255..255 and cannot overflow.
    return int32_t(*static_cast<const uint8_t *>(a)) - int32_t(*static_cast<const uint8_t *>(b));
}

// Tags are the positions 0..n-1; any kind not listed, such as "equal", gives every element the key
// 7.
std::vector<Item> Pattern(const std::string &kind, size_t n, std::mt19937 &rng) {
    std::vector<Item> v(n);
    for (size_t i = 0; i < n; ++i) {
        // Keys are in -500..499 for "random" and 0..2 for "few"; "up" gives 0..n-1 and "down"
        // gives n down to 1.
        int32_t k = kind == "random" ? int32_t(rng() % 1000) - 500
                    : kind == "few"  ? int32_t(rng() % 3)
                    : kind == "up"   ? int32_t(i)
                    : kind == "down" ? int32_t(n - i)
                                     : 7;
        v[i] = Item{k, int32_t(i), 0};
    }
    return v;
}

TEST(IndexSort, BothSortAndMergesortIsStable) {
    std::mt19937 rng(7);
    int up = 1;
    // The sizes include zero, one and the small counts on either side of the insertion-sort
    // boundary, plus larger arrays.
    for (size_t n : {0, 1, 2, 5, 6, 7, 8, 9, 40, 41, 100, 1000, 5000}) {
        for (std::string kind : {"random", "few", "up", "down", "equal"}) {
            // want is the stable reference order that both results are compared against.
            std::vector<Item> base = Pattern(kind, n, rng), want = base;
            std::stable_sort(want.begin(), want.end(), [](const Item &a, const Item &b) { return a.key < b.key; });

            std::vector<Item> q = base;
            long calls = 0;
            idx_qsort(q.data(), n, sizeof(Item), &up, &calls, ByKey);
            // The quicksort is checked on keys only; sorting its output back by tag must give
            // 0..n-1, which shows no element was lost or duplicated.
            std::vector<Item> byq = q;
            std::stable_sort(byq.begin(), byq.end(), [](const Item &a, const Item &b) { return a.tag < b.tag; });
            for (size_t i = 0; i < n; ++i) {
                ASSERT_EQ(q[i].key, want[i].key) << kind << " n=" << n << " at " << i;
                ASSERT_EQ(byq[i].tag, int32_t(i)) << "not a permutation";
            }

            std::vector<Item> m = base;
            calls = 0;
            ASSERT_EQ(idx_mergesort(m.data(), n, sizeof(Item), &up, &calls, ByKey), 0);
            for (size_t i = 0; i < n; ++i) {
                ASSERT_EQ(m[i].key, want[i].key) << kind << " n=" << n;
                // Matching the tags of std::stable_sort proves equal keys kept their input order.
                ASSERT_EQ(m[i].tag, want[i].tag) << "merge sort must keep equal elements in order";
            }
            // Calls was reset before the merge sort, so this counts only its comparisons; zero or
            // one element needs none.
            if (n > 1) {
                EXPECT_GT(calls, 0);
            }
        }
    }
    // Descending through the context, and byte-wise elements.
    int down = -1;
    long calls = 0;
    std::vector<Item> v = Pattern("random", 300, rng);
    idx_qsort(v.data(), v.size(), sizeof(Item), &down, &calls, ByKey);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), [](const Item &a, const Item &b) { return a.key > b.key; }));
    std::vector<uint8_t> bytes;
    // Each three-byte element holds a key in 0..9 followed by i as a low and a high byte.
    for (int i = 0; i < 200; ++i) bytes.insert(bytes.end(), {uint8_t(rng() % 10), uint8_t(i), uint8_t(i >> 8)});
    std::vector<uint8_t> b2 = bytes;
    // ByFirstByte ignores both contexts, so null is passed for them.
    idx_qsort(bytes.data() + 0, 200, 3, nullptr, nullptr, ByFirstByte);
    ASSERT_EQ(idx_mergesort(b2.data(), 200, 3, nullptr, nullptr, ByFirstByte), 0);
    for (int i = 1; i < 200; ++i) {
        EXPECT_LE(bytes[3 * (i - 1)], bytes[3 * i]);
        EXPECT_LE(b2[3 * (i - 1)], b2[3 * i]);
        if (b2[3 * (i - 1)] == b2[3 * i]) {
            // Only the merge-sorted copy is checked here: among equal keys the rebuilt 16-bit
            // original index must rise.
            EXPECT_LT(b2[3 * (i - 1) + 1] | b2[3 * (i - 1) + 2] << 8, b2[3 * i + 1] | b2[3 * i + 2] << 8);
        }
    }
}

// Seven elements take the partition path with the middle element as pivot;
// the equal keys end up where the three-way partition puts them.
TEST(IndexSort, QuicksortPlacesEqualElementsAsItsPartitionDoes) {
    // Keys 1 carry tags 1, 3 and 5 and keys 2 carry tags 0, 2, 4 and 6; the expected order 3,1,5
    // then 0,4,6,2 pins the exact permutation, not just sortedness.
    const int32_t keys[7] = {2, 1, 2, 1, 2, 1, 2};
    std::vector<Item> v;
    for (int i = 0; i < 7; ++i) v.push_back(Item{keys[i], i, 0});
    int up = 1;
    long calls = 0;
    idx_qsort(v.data(), v.size(), sizeof(Item), &up, &calls, ByKey);
    std::vector<int32_t> tags;
    for (auto &it : v) tags.push_back(it.tag);
    EXPECT_EQ(tags, (std::vector<int32_t>{3, 1, 5, 0, 4, 6, 2}));
    // Below seven elements it is an insertion sort: equal keys keep order.
    std::vector<Item> s;
    for (int i = 0; i < 6; ++i) s.push_back(Item{keys[i], i, 0});
    idx_qsort(s.data(), s.size(), sizeof(Item), &up, &calls, ByKey);
    tags.clear();
    for (auto &it : s) tags.push_back(it.tag);
    // The first six keys 2,1,2,1,2,1 with tags 0..5 sort stably to tags 1,3,5 then 0,2,4.
    EXPECT_EQ(tags, (std::vector<int32_t>{1, 3, 5, 0, 2, 4}));
}

TEST(IndexSort, MergesortErrors) {
    Item v[4] = {{3, 0, 0}, {1, 1, 0}, {2, 2, 0}, {0, 3, 0}};
    int up = 1;
    long calls = 0;
    errno = 0;
    // An element size of 1 is rejected with -1 and errno EINVAL.
    EXPECT_EQ(idx_mergesort(v, 4, 1, &up, &calls, ByKey), -1);
    EXPECT_EQ(errno, EINVAL);
    // Zero elements is a success.
    EXPECT_EQ(idx_mergesort(v, 0, sizeof(Item), &up, &calls, ByKey), 0);
    // 2^50 twelve-byte elements need a work buffer malloc cannot supply, so the call answers -1.
    EXPECT_EQ(idx_mergesort(v, size_t(1) << 50, sizeof(Item), &up, &calls, ByKey), -1) << "no work buffer";
    // The keys started as 3,1,2,0; after the failed calls the first one is still 3.
    EXPECT_EQ(v[0].key, 3) << "nothing sorted after a failure";
}

}  // namespace
