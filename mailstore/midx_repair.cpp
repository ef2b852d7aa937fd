// Consistency of an index: checking block headers against their slots,
// recounting blocks, rolling back an append that a killed writer left
// uncommitted, and the MIDX_Verify / MIDX_Repair calls.
//
// The truth of a block is its slots: a slot is live when its metadata word
// is non-zero, a live slot's record gives its flags, date and size, and the
// header's count says how many slots of the last block are committed (a put
// writes the header last). A recount rebuilds the metadata of live slots
// from their records and every counter from the live records.
#include <cstdlib>
#include <memory>

#include "foundation/host/io.h"
#include "foundation/host/unique_fd.h"
#include "mailstore/midx_format.h"
#include "tarnwick_foundation.h"

namespace midx {
namespace {

struct BlockScan {
    MIDX_HDR stored;
    MIDX_HDR fresh;
    uint8_t area[kRawOffset];      // header and metadata table as on disk
    bool meta_changed = false;     // metadata table to rewrite
    int64_t truncate_to = -1;      // uncommitted or torn tail to cut
    bool consistent = true;
};

// Reads block b and computes what its header and metadata should be.
int ScanBlock(MIDX_HANDLE *h, int64_t size, int64_t b, BlockScan &sc) {
    const int64_t nblocks = BlockCount(size);
    const bool last = b == nblocks - 1;
    const int slots = SlotsInBlock(size, b);
    const int64_t start = BlockStart(b);
    memset(sc.area, 0, sizeof sc.area);
    if (tw::PReadFull(h->fd, sc.area, sizeof sc.area, start) < 0) {
        LOG_FileLine(TW_ErrorLog(), "MIDX_Verify:read meta error (%s)", h->path);
        return -1;
    }
    DecodeHdr(sc.area, sc.stored);
    int committed = kSlots;
    if (last) committed = (sc.stored.count >= 0 && sc.stored.count <= slots) ? sc.stored.count : slots;
    if (last) {
        int64_t end = committed == 0 ? start : start + kRawOffset + int64_t(kRecSize) * committed;
        if (end != size) sc.truncate_to = end;
    }

    std::unique_ptr<uint8_t, tw::FreeDeleter> raw(static_cast<uint8_t *>(malloc(size_t(kSlots) * kRecSize)));
    if (!raw) return -1;
    if (committed > 0 && !Read(h->fd, raw.get(), size_t(committed) * kRecSize, start + kRawOffset)) {
        LOG_FileLine(TW_ErrorLog(), "MIDX_Verify:read raw data error (%s)", h->path);
        return -1;
    }
    MIDX_HDR &f = sc.fresh;
    f = NewHdr();
    f.hint = sc.stored.hint;
    f.count = committed;
    uint32_t total = 0;
    for (int s = 0; s < kSlots; ++s) {
        uint8_t *mp = sc.area + kHdrSize + kMetaSize * s;
        MIDX_META m = DecodeMeta(mp);
        MIDX_META want{0, m.date};
        if (s < committed && m.flags != 0) {
            MIDX_REC rec;
            DecodeRec(raw.get() + size_t(s) * kRecSize, rec);
            want = MetaOf(rec.flags, rec.date);
            total += static_cast<uint32_t>(rec.size);
            CountFlags(f.flagcount, rec.flags, +1);
        } else if (s < committed) {
            f.deleted += 1;
        } else if (m.flags == 0) {
            continue;  // never-used slot beyond the count stays as it is
        } else {
            want.date = 0;  // written by an append that did not commit
        }
        if (want.flags != m.flags || want.date != m.date) {
            EncodeMeta(want, mp);
            sc.meta_changed = true;
        }
    }
    f.size = static_cast<int32_t>(total);

    const MIDX_HDR &o = sc.stored;
    bool same = !HdrBusy(o.init) && o.count == f.count && o.deleted == f.deleted && o.size == f.size;
    for (int k = 0; k < 32 && same; ++k)
        if (k != kInUseBit && o.flagcount[k] != f.flagcount[k]) same = false;
    sc.consistent = same && !sc.meta_changed && sc.truncate_to < 0;
    return 0;
}

// Writes the outcome of a scan: metadata, cut the tail, header last.
int WriteScan(MIDX_HANDLE *h, int64_t b, BlockScan &sc, const char *who) {
    const char *log = TW_ErrorLog();
    const int64_t start = BlockStart(b);
    LOG_FileLine(log, "%s:recount block(%d) (%s)", who, static_cast<int>(b), h->path);
    // Metadata before the cut: a kill in between leaves a tail that the next
    // check still sees, never stale metadata past the count.
    if (sc.truncate_to != start && sc.meta_changed &&
        !Write(h->fd, sc.area + kHdrSize, kMetaArea, start + kHdrSize)) {
        LOG_FileLine(log, "%s:write meta data error (%s)", who, h->path);
        return -1;
    }
    if (sc.truncate_to >= 0 && !Truncate(h->fd, sc.truncate_to)) {
        LOG_FileLine(log, "%s:truncate error (%s)", who, h->path);
        return -1;
    }
    if (sc.truncate_to == start) return 1;  // the whole block was uncommitted
    uint8_t img[kHdrSize];
    EncodeHdr(sc.fresh, img);
    if (!Write(h->fd, img, kHdrSize, start)) {
        LOG_FileLine(log, "%s:write meta header error (%s)", who, h->path);
        return -1;
    }
    return 1;
}

bool TornTail(int64_t size) {
    int64_t r = size % kBlockSize;
    return r != 0 && (r < kRawOffset + kRecSize || (r - kRawOffset) % kRecSize != 0);
}

}  // namespace

bool HdrSuspect(const MIDX_HDR &h, int slots, bool last) {
    if (HdrBusy(h.init)) return true;
    if (h.count < 0 || h.count > kSlots) return true;
    if (last ? h.count != slots : h.count != kSlots) return true;
    if (h.deleted < 0 || h.deleted > h.count) return true;
    const int live = h.count - h.deleted;
    for (int k = 0; k < 32; ++k)
        if (k != kInUseBit && (h.flagcount[k] < 0 || h.flagcount[k] > live)) return true;
    return false;
}

int RepairBlock(MIDX_HANDLE *h, int64_t b, const char *who) {
    int64_t size = FileSize(h->fd);
    if (size < 0) return -1;
    if (b >= BlockCount(size)) return 0;
    uint8_t word0[4];
    if (Read(h->fd, word0, sizeof word0, BlockStart(b)) && LoadLE32(word0) == kHdrBusyRec &&
        UpdJournalRestore(h, b, who) < 0)
        return -1;
    auto sc = std::make_unique<BlockScan>();
    if (ScanBlock(h, size, b, *sc) != 0) return -1;
    if (sc->consistent) return 0;
    int rc = WriteScan(h, b, *sc, who);
    if (rc > 0 && sc->stored.init == kHdrBusyRec) UpdJournalRemove(h);
    return rc;
}

int CheckOnOpen(MIDX_HANDLE *h) {
    // From the last block down: cutting an uncommitted last block makes the
    // one before it the last, which is then checked as such.
    int64_t size = FileSize(h->fd);
    if (size < 0) return -1;
    for (int64_t b = BlockCount(size) - 1; b >= 0; --b) {
        const bool last = b == BlockCount(size) - 1;
        uint8_t img[kHdrSize];
        MIDX_HDR hdr;
        memset(img, 0, sizeof img);
        if (tw::PReadFull(h->fd, img, sizeof img, BlockStart(b)) < 0) return -1;
        DecodeHdr(img, hdr);  // a short read leaves zeros: count 0, repaired below
        if (HdrSuspect(hdr, SlotsInBlock(size, b), last) || (last && TornTail(size))) {
            if (RepairBlock(h, b, "MIDX_Open") < 0) return -1;
            if ((size = FileSize(h->fd)) < 0) return -1;
        }
    }
    UpdJournalRemove(h);  // every block is sound now: a side file left is stale
    return 0;
}

}  // namespace midx

using namespace midx;

extern "C" int MIDX_Verify(MIDX_HANDLE *h) {
    if (!h) return MIDX_EARG;
    int64_t size = FileSize(h->fd);
    if (size < 0) return -1;
    auto sc = std::make_unique<BlockScan>();
    int bad = 0;
    for (int64_t b = 0, n = BlockCount(size); b < n; ++b) {
        if (ScanBlock(h, size, b, *sc) != 0) return -1;
        if (!sc->consistent) ++bad;
    }
    return bad;
}

extern "C" int MIDX_Repair(MIDX_HANDLE *h) {
    if (!h) return MIDX_EARG;
    if (h->mode & MIDX_MODE_RDONLY) return MIDX_ERDONLY;
    int64_t size = FileSize(h->fd);
    if (size < 0) return -1;
    int fixed = 0;
    for (int64_t b = BlockCount(size) - 1; b >= 0; --b) {
        int rc = RepairBlock(h, b, "MIDX_Repair");
        if (rc < 0) return -1;
        fixed += rc;
    }
    return fixed;
}
