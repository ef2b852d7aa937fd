// The orders of `tarnwick ls` and the one place that sorts a mailbox's
// records into a page, so that a faster windowed query can take its place.
#pragma once

#include <vector>

#include "tarnwick_mailstore.h"

namespace twcli {

// date: newest first; size: largest first (ties newest first); from,
// subject: the index's sender and subject keys (local part of the sender;
// subject without reply and forward tags; both without regard to case).
enum class Order { kDate, kSize, kFrom, kSubject };

bool ParseOrder(const char *text, Order *out);

// Records of page `page` (from 1; 0 means all) of `page_size` records of the
// open mailbox in `order` into out; *total gets the mailbox's record count.
// 0, or the library's negative code when the index cannot be read.
int SortedPage(MBX_HANDLE *h, Order order, int page, int page_size, std::vector<MIDX_REC> &out, int *total);

}  // namespace twcli
