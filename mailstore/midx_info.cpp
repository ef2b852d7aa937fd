// MIDX_InfoGet: the summary of an index, summed from its block headers.
//
// A header that cannot be read makes the call fail (-1) rather than report
// partial sums: callers take a zero count as an empty folder. A header whose
// counters are out of range for its block is not added as it stands: that
// block is counted from its slots (see BlockWalk).
#include "mailstore/midx_format.h"
#include "tarnwick_foundation.h"

using namespace midx;

extern "C" int MIDX_InfoGet(MIDX_HANDLE *h, MIDX_INFO *out, int lock_op) {
    if (!h || !out) return MIDX_EARG;
    memset(out, 0, sizeof *out);
    if (lock_op && MFILE_Lock(h->fd, lock_op) != 0) return -1;
    int rc = 0;
    const int64_t size = FileSizeOrLog(h);
    if (size < 0) {
        rc = -1;
    } else {
        BlockWalk walk(h, size, BlockWalk::Part::kHeader, "MIDX_InfoGet:read meta header error",
                       "MIDX_InfoGet:read raw data error");
        BlockTally sum, t;
        bool ok = true;
        while (ok && walk.Next()) {
            ok = walk.Tally(t);
            sum.Add(t);
        }
        if (ok && !walk.failed()) sum.Store(*out);
        else rc = -1;
    }
    if (lock_op) MFILE_Lock(h->fd, MFILE_LOCK_UN);
    return rc;
}
