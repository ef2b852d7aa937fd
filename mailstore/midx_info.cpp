// MIDX_InfoGet: the summary of an index, summed from its block headers.
//
// A header that cannot be read makes the call fail (-1) rather than report
// partial sums: callers take a zero count as an empty folder.
#include "mailstore/midx_format.h"
#include "tarnwick_foundation.h"

using namespace midx;

extern "C" int MIDX_InfoGet(MIDX_HANDLE *h, MIDX_INFO *out, int lock_op) {
    if (!h || !out) return MIDX_EARG;
    memset(out, 0, sizeof *out);
    if (lock_op && MFILE_Lock(h->fd, lock_op) != 0) return -1;
    int rc = 0;
    int n = MIDX_BlkNumGet(h);
    if (n < 0) rc = n;
    for (int b = n - 1; b >= 0 && rc == 0; --b) {
        uint8_t img[kHdrSize];
        if (!Read(h->fd, img, sizeof img, BlockStart(b))) {
            LOG_FileLine(TW_ErrorLog(), "MIDX_InfoGet:read meta header error (%s)", h->path);
            rc = -1;
            break;
        }
        MIDX_HDR hdr;
        DecodeHdr(img, hdr);
        out->size = static_cast<int32_t>(static_cast<uint32_t>(out->size) + static_cast<uint32_t>(hdr.size));
        out->count += hdr.count - hdr.deleted;
        for (int k = 0; k < 32; ++k) out->flagcount[k] += hdr.flagcount[k];
    }
    if (lock_op) MFILE_Lock(h->fd, MFILE_LOCK_UN);
    if (rc != 0) memset(out, 0, sizeof *out);
    return rc;
}
