// The library's one stable merge sort of fixed-size records. The public
// entry points (MLC_MergeSort, idx_mergesort) check their own arguments and
// sort through it. Internal.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw {

// compare(ctx1, ctx2, a, b): negative, zero or positive.
using SortCompare = int32_t (*)(void *ctx1, void *ctx2, const void *a, const void *b);

// Sorts count records of size bytes at base (size > 0, base and cmp set
// when count > 1); equal records keep their order. Needs scratch memory
// for half the records: false when it cannot be had (errno from malloc)
// or its size overflows, with base untouched.
bool StableSort(void *base, size_t count, size_t size, void *ctx1, void *ctx2, SortCompare cmp);

}  // namespace tw
