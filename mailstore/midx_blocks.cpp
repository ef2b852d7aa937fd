// Block walk of the reading paths (summary and list queries).
//
// A reader never repairs and holds no lock, so it must not let a block
// header steer it: a header damaged on disk, or left by a killed writer, can
// count more deleted than used slots, or hold any 32-bit values. The walk
// uses a header's counters only when they are in range for the slots the
// block holds; otherwise it counts the block's live slots itself, the way a
// repair would. Sums are kept in 64 bits and stored saturated.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "mailstore/midx_format.h"
#include "tarnwick_foundation.h"

namespace midx {
namespace {

// Counters a reader may take from header h of a block with `slots` records
// present: counts within the slots, deleted within the count, every flag
// counter within the live count. A busy header's counters may be stale. The
// last block's count may trail its slots while a put is under way.
bool HdrTrusted(const MIDX_HDR &h, int slots, bool last) {
    if (HdrBusy(h.init)) return false;
    if (h.count < 0 || h.count > slots || (!last && h.count != slots)) return false;
    if (h.deleted < 0 || h.deleted > h.count) return false;
    const int live = h.count - h.deleted;
    for (int k = 0; k < 32; ++k)
        if (k != kInUseBit && (h.flagcount[k] < 0 || h.flagcount[k] > live)) return false;
    return true;
}

int32_t Saturate(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v); }

}  // namespace

void BlockTally::Add(const BlockTally &o) {
    live += o.live;
    size += o.size;
    for (int k = 0; k < 32; ++k) flagcount[k] += o.flagcount[k];
}

void BlockTally::Store(MIDX_INFO &out) const {
    out.size = static_cast<int32_t>(static_cast<uint32_t>(size));  // a 32-bit sum, as the headers keep it
    out.count = Saturate(live);
    for (int k = 0; k < 32; ++k) out.flagcount[k] = Saturate(flagcount[k]);
}

int64_t FileSizeOrLog(MIDX_HANDLE *h) {
    int64_t size = FileSize(h->fd);
    if (size < 0) LOG_FileLine(TW_ErrorLog(), "s_BlkNumGet:get file size error (%s)", h->path);
    return size;
}

BlockWalk::BlockWalk(MIDX_HANDLE *h, int64_t size, Part part, const char *meta_error, const char *raw_error)
    : h_(h), size_(size), nblocks_(BlockCount(size)), part_(part), meta_error_(meta_error), raw_error_(raw_error),
      area_(static_cast<uint8_t *>(malloc(kRawOffset))) {
    if (!area_) failed_ = true;
}

bool BlockWalk::Next() {
    if (failed_) return false;
    while (++b_ < nblocks_) {
        slots_ = SlotsInBlock(size_, b_);
        // The summary reads every header, also one before its first record;
        // the lists need the metadata and skip blocks without records.
        if (part_ == Part::kMeta && slots_ == 0) continue;
        have_meta_ = part_ == Part::kMeta;
        have_raw_ = false;
        if (!Read(h_->fd, area_.get(), have_meta_ ? kRawOffset : kHdrSize, BlockStart(b_))) {
            LOG_FileLine(TW_ErrorLog(), "%s (%s)", meta_error_, h_->path);
            failed_ = true;
            return false;
        }
        DecodeHdr(area_.get(), hdr_);
        return true;
    }
    return false;
}

const uint8_t *BlockWalk::Records() {
    if (have_raw_) return raw_.get();
    if (!raw_) raw_.reset(static_cast<uint8_t *>(malloc(size_t(kSlots) * kRecSize)));
    if (!raw_) return nullptr;
    if (slots_ > 0 && !Read(h_->fd, raw_.get(), size_t(slots_) * kRecSize, BlockStart(b_) + kRawOffset)) {
        LOG_FileLine(TW_ErrorLog(), "%s (%s)", raw_error_, h_->path);
        return nullptr;
    }
    have_raw_ = true;
    return raw_.get();
}

bool BlockWalk::Tally(BlockTally &t) {
    t = BlockTally{};
    if (HdrTrusted(hdr_, slots_, b_ == nblocks_ - 1)) {
        t.live = hdr_.count - hdr_.deleted;
        t.size = static_cast<uint32_t>(hdr_.size);
        for (int k = 0; k < 32; ++k) t.flagcount[k] = hdr_.flagcount[k];
        // Nothing keeps this counter; it is reported within the live count.
        t.flagcount[kInUseBit] = std::clamp<int64_t>(hdr_.flagcount[kInUseBit], 0, t.live);
        return true;
    }
    // Counted from the slots: live by their metadata, flags and size from
    // their records.
    if (!have_meta_) {
        if (slots_ > 0 && !Read(h_->fd, area_.get() + kHdrSize, kMetaArea, BlockStart(b_) + kHdrSize)) {
            LOG_FileLine(TW_ErrorLog(), "%s (%s)", meta_error_, h_->path);
            return false;
        }
        have_meta_ = true;
    }
    const uint8_t *raw = Records();
    if (!raw) return false;
    for (int s = 0; s < slots_; ++s) {
        if (Flags(s) == 0) continue;
        MIDX_REC rec;
        DecodeRec(raw + size_t(s) * kRecSize, rec);
        t.live += 1;
        t.size += static_cast<uint32_t>(rec.size);
        for (uint32_t f = rec.flags; f; f &= f - 1) t.flagcount[__builtin_ctz(f)] += 1;
    }
    return true;
}

}  // namespace midx
