// Index file format: block geometry, little-endian encode/decode of the
// block header, slot metadata and record, and the internal helpers shared by
// the index sources (positional I/O with the test-only fault point, record
// location, block repair, the rollback journal).
//
// Invariants of an index file once no writer is inside a change (cited by
// the repair code and the tests' checker):
//   I1  The file is whole blocks of kBlockSize bytes, except the last,
//       which ends right after a whole record (no torn tail).
//   I2  Word 0 of every block header is 1. kHdrBusy / kHdrBusyRec mark a
//       change in progress; a block left so is recounted before use
//       (CheckOnOpen, RepairBlock), after the side file's record image is
//       put back (kHdrBusyRec).
//   I3  A block's count is the number of records present in it.
//   I4  A slot's metadata is zero (deleted) or the record's flags with the
//       in-use bit and the record's date.
//   I5  A live record has a name.
//   I6  deleted is the number of slots with zero metadata.
//   I7  size is the sum of the live records' sizes.
//   I8  flagcount[k] is the number of live records with flag bit k, for
//       every k but the in-use bit.
#pragma once

#include "foundation/host/le_bytes.h"
#include "foundation/host/unique_fd.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sys/types.h>

#include "tarnwick_mailstore.h"

namespace midx {

constexpr int64_t kBlockSize = MIDX_BLOCK_SIZE;
constexpr int kSlots = MIDX_BLOCK_SLOTS;
constexpr int kHdrSize = MIDX_HDR_SIZE;
constexpr int kMetaSize = MIDX_META_SIZE;
constexpr int kMetaArea = kSlots * kMetaSize;  // 16128
constexpr int kRawOffset = MIDX_RAW_OFFSET;
constexpr int kRecSize = MIDX_REC_SIZE;
constexpr uint32_t kInUse = MIDX_FLAG_INUSE;
constexpr int kInUseBit = 26;  // its counter is not meaningful
// Header word 0 while a multi-write change of the block is in progress; a
// header left in this state is recounted before the block is used again.
constexpr uint32_t kHdrBusy = 0x59535542u;
// The same, for a record rewrite that crosses a page boundary: the record's
// previous image is in the side file (see UpdJournalWrite) and is put back
// before the recount, because a kill can split such a write.
constexpr uint32_t kHdrBusyRec = 0x52535542u;
inline bool HdrBusy(uint32_t word0) { return word0 == kHdrBusy || word0 == kHdrBusyRec; }

static_assert(kHdrSize + kMetaArea == kRawOffset);
static_assert(kRawOffset + kSlots * kRecSize == kBlockSize);

static_assert(sizeof(MIDX_REC) == 296);
static_assert(offsetof(MIDX_REC, date) == 0);
static_assert(offsetof(MIDX_REC, flags) == 4);
static_assert(offsetof(MIDX_REC, size) == 8);
static_assert(offsetof(MIDX_REC, misc) == 12);
static_assert(offsetof(MIDX_REC, bucket) == 15);
static_assert(offsetof(MIDX_REC, name) == 16);
static_assert(offsetof(MIDX_REC, data) == 36);
static_assert(offsetof(MIDX_REC, index) == 292);
static_assert(sizeof(MIDX_HDR) == 256);
static_assert(offsetof(MIDX_HDR, count) == 4);
static_assert(offsetof(MIDX_HDR, deleted) == 8);
static_assert(offsetof(MIDX_HDR, size) == 12);
static_assert(offsetof(MIDX_HDR, hint) == 16);
static_assert(offsetof(MIDX_HDR, zero1) == 20);
static_assert(offsetof(MIDX_HDR, flagcount) == 32);
static_assert(offsetof(MIDX_HDR, zero2) == 160);
static_assert(sizeof(MIDX_META) == 8);
static_assert(offsetof(MIDX_META, date) == 4);
static_assert(sizeof(MIDX_INFO) == 136);
static_assert(offsetof(MIDX_INFO, flagcount) == 8);
static_assert(sizeof(MIDX_ENTRY) == 12);
static_assert(offsetof(MIDX_ENTRY, flags) == 4);
static_assert(offsetof(MIDX_ENTRY, date) == 8);

// ---- little-endian words ------------------------------------------------
using tw::LoadLE32;
using tw::StoreLE32;
inline int32_t LoadI32(const uint8_t *p) { return static_cast<int32_t>(LoadLE32(p)); }
inline void StoreI32(uint8_t *p, int32_t v) { StoreLE32(p, static_cast<uint32_t>(v)); }

// ---- records --------------------------------------------------------------
// On a little-endian host the record's memory image is its file image.
inline void EncodeRec(const MIDX_REC &r, uint8_t *out) {
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(out, &r, kRecSize);
        return;
    }
    StoreI32(out + 0, r.date);
    StoreLE32(out + 4, r.flags);
    StoreI32(out + 8, r.size);
    memcpy(out + 12, r.misc, 3);
    out[15] = r.bucket;
    memcpy(out + 16, r.name, 20);
    memcpy(out + 36, r.data, 256);
    StoreI32(out + 292, r.index);
}
inline void DecodeRec(const uint8_t *in, MIDX_REC &r) {
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(&r, in, kRecSize);
        return;
    }
    r.date = LoadI32(in + 0);
    r.flags = LoadLE32(in + 4);
    r.size = LoadI32(in + 8);
    memcpy(r.misc, in + 12, 3);
    r.bucket = in[15];
    memcpy(r.name, in + 16, 20);
    memcpy(r.data, in + 36, 256);
    r.index = LoadI32(in + 292);
}

inline void EncodeHdr(const MIDX_HDR &h, uint8_t *out) {
    memset(out, 0, kHdrSize);
    StoreLE32(out + 0, h.init);
    StoreI32(out + 4, h.count);
    StoreI32(out + 8, h.deleted);
    StoreI32(out + 12, h.size);
    StoreI32(out + 16, h.hint);
    for (int k = 0; k < 32; ++k) StoreI32(out + 32 + 4 * k, h.flagcount[k]);
}
inline void DecodeHdr(const uint8_t *in, MIDX_HDR &h) {
    memset(&h, 0, sizeof h);
    h.init = LoadLE32(in + 0);
    h.count = LoadI32(in + 4);
    h.deleted = LoadI32(in + 8);
    h.size = LoadI32(in + 12);
    h.hint = LoadI32(in + 16);
    for (int k = 0; k < 32; ++k) h.flagcount[k] = LoadI32(in + 32 + 4 * k);
}
// A freshly initialised header: word 0 is 1, the slot hint -1.
inline MIDX_HDR NewHdr() {
    MIDX_HDR h;
    memset(&h, 0, sizeof h);
    h.init = 1;
    h.hint = -1;
    return h;
}

inline MIDX_META MetaOf(uint32_t flags, int32_t date) { return MIDX_META{flags | kInUse, date}; }
inline void EncodeMeta(const MIDX_META &m, uint8_t *out) {
    StoreLE32(out, m.flags);
    StoreI32(out + 4, m.date);
}
inline MIDX_META DecodeMeta(const uint8_t *in) { return MIDX_META{LoadLE32(in), LoadI32(in + 4)}; }

// Adds sign (+1/-1) for every bit set in flags.
inline void CountFlags(int32_t *counters, uint32_t flags, int sign) {
    while (flags) {
        int k = __builtin_ctz(flags);
        counters[k] += sign;
        flags &= flags - 1;
    }
}

// ---- geometry ---------------------------------------------------------------
inline int64_t BlockStart(int64_t b) { return b * kBlockSize; }
inline int64_t MetaOffset(int64_t index) { return BlockStart(index / kSlots) + kHdrSize + kMetaSize * (index % kSlots); }
inline int64_t RecOffset(int64_t index) { return BlockStart(index / kSlots) + kRawOffset + int64_t(kRecSize) * (index % kSlots); }
inline int64_t BlockCount(int64_t size) { return size <= 0 ? 0 : (size + kBlockSize - 1) / kBlockSize; }
// Whole records present in block b of a file of `size` bytes.
inline int SlotsInBlock(int64_t size, int64_t b) {
    int64_t n = BlockCount(size);
    if (b < 0 || b >= n) return 0;
    if (b < n - 1) return kSlots;
    int64_t r = size % kBlockSize;
    if (r == 0) return kSlots;
    if (r < kRawOffset) return 0;
    return static_cast<int>((r - kRawOffset) / kRecSize);
}

// ---- names ------------------------------------------------------------------
// Length of a record's name within its 20 bytes, or -1 when it is not a
// valid plain file name.
int RecNameLen(const char (&name)[20]);

// ---- I/O (midx_journal.cpp) -------------------------------------------------
// Every write to an index file goes through here (log-free); false on failure.
bool Write(int fd, const void *data, size_t len, int64_t off);
// Reads exactly len bytes at off; false on a short read or an error.
bool Read(int fd, void *data, size_t len, int64_t off);
// Current file size, or -1.
int64_t FileSize(int fd);
// Truncates (through the fault point like a write).
bool Truncate(int fd, int64_t len);
// The test-only fault point consulted by Write/Truncate: false when the
// write is to fail.

void JournalReset(MIDX_HANDLE *h);
void JournalSaveLength(MIDX_HANDLE *h, int64_t len);
void JournalSaveHdr(MIDX_HANDLE *h, int64_t off, const uint8_t *img);
void JournalSaveMeta(MIDX_HANDLE *h, int64_t off, const uint8_t *img);
void JournalSaveRec(MIDX_HANDLE *h, int64_t off, const uint8_t *img);
void JournalArm(MIDX_HANDLE *h, int item);
// Undoes the armed items when the journal is active (mode bit 4).
void JournalReplay(MIDX_HANDLE *h);

// The record side file "<index>.upd": the previous image of one record,
// written before a rewrite that a kill could split (one that crosses a page
// boundary) and consulted only while the block's header carries kHdrBusyRec.
bool RecCrossesPage(int64_t index);
bool UpdJournalWrite(MIDX_HANDLE *h, int64_t index, const uint8_t *old_img);
void UpdJournalRemove(const MIDX_HANDLE *h);
// Block of the record saved in the side file, or -1 when there is none.
int64_t UpdJournalBlock(const MIDX_HANDLE *h);
// Puts the saved record back when it belongs to block b. 0 (also when there
// is nothing to restore) or -1.
int UpdJournalRestore(MIDX_HANDLE *h, int64_t b, const char *who);

// ---- record location (midx_records.cpp) --------------------------------------
struct Located {
    int64_t index = -1;  // slot index
    MIDX_META meta{0, 0};
    uint8_t raw[kRecSize];
    MIDX_REC rec;
};
// MIDX_OK found, MIDX_ENOTFOUND not found, MIDX_EIO I/O failure (logged).
int Locate(MIDX_HANDLE *h, int index, const char *name, Located &out);

// ---- consistency (midx_repair.cpp) -------------------------------------------
// True when header h of block b (with `slots` records present, `last` when
// it is the file's last block) cannot be right and needs a recount.
bool HdrSuspect(const MIDX_HDR &h, int slots, bool last);
// Recounts block b of a writable handle; rolls back an unfinished append in
// the last block (truncating it). 1 rewritten, 0 nothing to do, -1 failure.
int RepairBlock(MIDX_HANDLE *h, int64_t b, const char *who);
// Checks every block header (busy marker, impossible counts, uncommitted
// tail) and repairs what needs it. 0 or -1.
int CheckOnOpen(MIDX_HANDLE *h);

// ---- the block walk of the readers (midx_blocks.cpp) ----------------------------
// Counters of one or more blocks, in 64 bits so that no sum overflows.
struct BlockTally {
    int64_t live = 0;
    uint64_t size = 0;  // stored modulo 2^32, as a header keeps it
    int64_t flagcount[32] = {};
    void Add(const BlockTally &o);
    // Into a summary, the counts saturated to 32 bits.
    void Store(MIDX_INFO &out) const;
};

// The file size, or -1 (logged).
int64_t FileSizeOrLog(MIDX_HANDLE *h);

// Walks the blocks of an index for a reader. kHeader visits every block and
// reads its 256-byte header; kMeta visits the blocks holding records and
// reads header and metadata table in one read. Tally() gives the block's
// counters: the header's when they are in range for the slots present,
// otherwise counted from the live slots (the metadata and records are then
// read), so a damaged header can never lead a reader outside its buffers.
class BlockWalk {
public:
    enum class Part { kHeader, kMeta };
    // meta_error / raw_error: the messages logged (with the path) when a
    // header or metadata read, or a record read, fails.
    BlockWalk(MIDX_HANDLE *h, int64_t size, Part part, const char *meta_error, const char *raw_error);
    // Moves to the next block; false at the end or after a failed read.
    bool Next();
    bool failed() const { return failed_; }
    int64_t block() const { return b_; }
    int slots() const { return slots_; }
    // Metadata of slot s < slots() (kMeta, or after Tally()).
    uint32_t Flags(int s) const { return LoadLE32(area_.get() + kHdrSize + kMetaSize * s); }
    int32_t Date(int s) const { return LoadI32(area_.get() + kHdrSize + kMetaSize * s + 4); }
    // The metadata table (slots() words of kMetaSize bytes), for loops over
    // every slot.
    const uint8_t *MetaTable() const { return area_.get() + kHdrSize; }
    // The block's records, slot s at s * kRecSize (read once); null after a
    // failed read.
    const uint8_t *Records();
    // false after a failed read.
    bool Tally(BlockTally &t);

private:
    MIDX_HANDLE *h_;
    int64_t size_, nblocks_, b_ = -1;
    Part part_;
    const char *meta_error_, *raw_error_;
    std::unique_ptr<uint8_t, tw::FreeDeleter> area_, raw_;
    MIDX_HDR hdr_{};
    int slots_ = 0;
    bool failed_ = false, have_meta_ = false, have_raw_ = false;
};

// ---- record fetch of the list queries (midx_query.cpp) -------------------------
struct Want {
    uint32_t slot;  // record index
    uint32_t out;   // where it goes in the output
};
// Reads the records of want[] (sorted by slot) into out[want.out], setting
// their index. Neighbouring records come in one read. Returns how many
// leading entries of want were filled; logs `what` on a failed read.
size_t Fetch(MIDX_HANDLE *h, const Want *want, size_t n, MIDX_REC *out, const char *what);

// ---- index queue line (midx_queue.cpp) ----------------------------------------
void QueueLine(const MIDX_HANDLE *h, const MIDX_REC &rec);

}  // namespace midx

