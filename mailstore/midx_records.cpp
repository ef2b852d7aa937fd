// Single-record operations on an index: locate, put, get, delete, record
// update and flag update.
//
// Write order makes a killed writer harmless:
// - put writes the record, then its metadata word, then the block header;
//   the header's count is the commit point, and the next writer rolls back
//   a tail the header does not count;
// - delete and update first mark the header busy (one 4-byte write), then
//   write record and metadata, then the final header, which clears the mark;
//   a header left busy is recounted from the slots before the block is used.
#include <cstdlib>
#include <memory>

#include "foundation/host/unique_fd.h"
#include "mailstore/midx_format.h"
#include "tarnwick_foundation.h"

namespace midx {
namespace {

// Compares the stored name, which starts 16 bytes into the raw record, and also requires a NUL
// right after it, so only whole names match: asking for "abc" fails against a stored "abcd"
// because the byte after the third is 'd', not '\0'.
bool NameMatches(const uint8_t *raw, const char *name, size_t len) {
    return memcmp(raw + 16, name, len) == 0 && raw[16 + len] == '\0';
}

// Falls back to a linear search over every block. Each block's present records are read in one go
// into a buffer sized for a full block, which the FreeDeleter releases on every return. The first
// live slot with the name wins. The result is 0 on a hit, MIDX_ENOTFOUND after the last block, and
// -1 when the size or a read fails.
int Scan(MIDX_HANDLE *h, const char *name, Located &out) {
    const char *log = TW_ErrorLog();
    int64_t size = FileSize(h->fd);
    if (size < 0) {
        LOG_FileLine(log, "s_BlkNumGet:get file size error (%s)", h->path);
        return -1;
    }
    size_t len = strlen(name);
    std::unique_ptr<uint8_t, tw::FreeDeleter> raw(static_cast<uint8_t *>(malloc(size_t(kSlots) * kRecSize)));
    if (!raw) return -1;
    int64_t nblocks = BlockCount(size);
    for (int64_t b = 0; b < nblocks; ++b) {
        int slots = SlotsInBlock(size, b);
        // A block with no records present is passed over without reading.
        if (slots == 0) continue;
        if (!Read(h->fd, raw.get(), size_t(slots) * kRecSize, BlockStart(b) + kRawOffset)) {
            LOG_FileLine(log, "s_RecLocate:read raw data error (%s)", h->path);
            return -1;
        }
        for (int s = 0; s < slots; ++s) {
            const uint8_t *r = raw.get() + size_t(s) * kRecSize;
            if (!NameMatches(r, name, len)) continue;
            uint8_t m[kMetaSize];
            if (!Read(h->fd, m, sizeof m, BlockStart(b) + kHdrSize + kMetaSize * s)) {
                LOG_FileLine(log, "s_MetadataGet:read metadata error(%s)", h->path);
                LOG_FileLine(log, "s_RecLocate:read metadata error (%s/%s)", h->path, name);
                return -1;
            }
            MIDX_META meta = DecodeMeta(m);
            // Zero metadata flags mark a deleted slot (MIDX_RecDel writes exactly that), so the
            // search keeps going to a later live record with the same name.
            if (meta.flags == 0) continue;
            // The global index is block times kSlots plus slot; for example, slot 3 of block 2 is
            // 2*kSlots+3.
            out.index = b * kSlots + s;
            out.meta = meta;
            memcpy(out.raw, r, kRecSize);
            DecodeRec(out.raw, out.rec);
            return 0;
        }
    }
    return MIDX_ENOTFOUND;
}

// Validates handle and ID of a modifying call; fills index and name.
int ModifyArgs(MIDX_HANDLE *h, const char *msgid, int *index, char *name) {
    // An empty ID is refused before parsing.
    if (!h || !msgid || !*msgid) return MIDX_EARG;
    if (MIDX_MsgIDParse(msgid, index, name) != 0) return MIDX_EARG;
    // The read-only test comes after parsing, so a malformed ID reports MIDX_EARG even on a
    // read-only handle.
    if (h->mode & MIDX_MODE_RDONLY) return MIDX_ERDONLY;
    // Clears the journal once per modifying call, before any of that call's saves or arms.
    JournalReset(h);
    return 0;
}

// Reads block b's header (raw image and decoded) and checks it against the
// slots present; 1 when it needed a repair (done), 0 when sound, -1 failure.
int LoadHdrChecked(MIDX_HANDLE *h, int64_t b, uint8_t *img, MIDX_HDR &hdr, const char *who) {
    // The size is taken fresh so that the slot count and the last-block test match the file as it
    // is now.
    int64_t size = FileSize(h->fd);
    if (size < 0 || !Read(h->fd, img, kHdrSize, BlockStart(b))) {
        LOG_FileLine(TW_ErrorLog(), "%s:read meta header error (%s)", who, h->path);
        return -1;
    }
    DecodeHdr(img, hdr);
    int64_t nblocks = BlockCount(size);
    if (!HdrSuspect(hdr, SlotsInBlock(size, b), b == nblocks - 1)) return 0;
    // 1 tells the caller that the block was rewritten, so what it located before may be stale and
    // must be found again.
    return RepairBlock(h, b, who) < 0 ? -1 : 1;
}

// Logs "<who>:<what> (<path>)", undoes what the journal holds, -1.
int Fail(MIDX_HANDLE *h, const char *who, const char *what) {
    LOG_FileLine(TW_ErrorLog(), "%s:%s (%s)", who, what, h->path);
    // Replays after logging, so the log line is written even if the undo runs into trouble.
    JournalReplay(h);
    return -1;
}

// Shared body of the record update and the flag update.
int Update(MIDX_HANDLE *h, const char *msgid, const MIDX_REC *newrec, uint32_t mask, int clear, MIDX_REC *old_out,
           const char *who) {
    int index;
    char name[20];
    int rc = ModifyArgs(h, msgid, &index, name);
    if (rc != 0) return rc;
    // A replacement record's name is checked once, before any attempt.
    if (newrec && RecNameLen(newrec->name) < 0) return MIDX_EARG;

    // At most three attempts; each one that repaired a block restarts at Locate, and a third
    // repair gives -1.
    for (int attempt = 0; attempt < 3; ++attempt) {
        Located loc;
        rc = Locate(h, index, name, loc);
        if (rc != 0) return rc;
        const MIDX_REC &old = loc.rec;
        MIDX_REC upd = newrec ? *newrec : old;
        // For a flag update the old record is kept and only the mask bits change: old 0101 with
        // mask 0011 gives 0111 when setting and 0100 when clearing.
        if (!newrec) upd.flags = clear ? (old.flags & ~mask) : (old.flags | mask);

        // Bits that appear and bits that vanish: old 0101 and new 0111 give added 0010 and removed
        // 0000.
        const uint32_t added = upd.flags & ~old.flags, removed = old.flags & ~upd.flags;
        // The header holds per-flag counts and a total size, so it is rewritten only when flags or
        // size differ.
        const bool hdr_change = added || removed || upd.size != old.size;
        const MIDX_META old_meta = MetaOf(old.flags, old.date), new_meta = MetaOf(upd.flags, upd.date);
        const bool meta_change = old_meta.flags != new_meta.flags || old_meta.date != new_meta.date;
        // When neither header nor metadata changes and no side file is needed, only the record
        // image is written, with no busy mark.
        const bool multi = hdr_change || meta_change;

        uint8_t rec_img[kRecSize];
        EncodeRec(upd, rec_img);
        // A kill can split a write only where it crosses a page; such a
        // rewrite keeps the previous image in the side file first (a flag
        // update changes one aligned word and cannot be split).
        const bool side = newrec && RecCrossesPage(loc.index) && memcmp(rec_img, loc.raw, kRecSize) != 0;

        const int64_t b = loc.index / kSlots;
        const int64_t hdr_off = BlockStart(b);
        uint8_t hdr_img[kHdrSize];
        MIDX_HDR hdr;
        // The header is read only when it will be rewritten, and a suspect one is repaired first.
        if (multi || side) {
            rc = LoadHdrChecked(h, b, hdr_img, hdr, who);
            if (rc < 0) return -1;
            if (rc > 0) continue;  // the block was recounted: locate again
        }
        if (side) {
            // A side file still pending for another block (a failed write
            // earlier on this handle) is settled before it is replaced.
            const int64_t pending = UpdJournalBlock(h);
            uint8_t word0[4];
            // The pending block is repaired only if its first word can be read and still holds
            // kHdrBusyRec; a failed read skips it.
            if (pending >= 0 && pending != b && Read(h->fd, word0, sizeof word0, BlockStart(pending)) &&
                LoadLE32(word0) == kHdrBusyRec && RepairBlock(h, pending, who) < 0)
                return -1;
            // The record's current image goes to the side file before the busy mark and the
            // overwrite.
            if (!UpdJournalWrite(h, loc.index, loc.raw)) return Fail(h, who, "write record side file error");
        }
        if (multi || side) {
            JournalSaveHdr(h, hdr_off, hdr_img);
            JournalArm(h, MIDX_RB_HDR);
            uint8_t busy[4];
            // kHdrBusyRec, unlike kHdrBusy, tells recovery that a side file holds the old record
            // for this block.
            StoreLE32(busy, side ? kHdrBusyRec : kHdrBusy);
            if (!Write(h->fd, busy, sizeof busy, hdr_off)) return Fail(h, who, "write meta header error");
        }
        // The old record image is journaled and armed before it is overwritten, so Fail can
        // restore it.
        JournalSaveRec(h, RecOffset(loc.index), loc.raw);
        JournalArm(h, MIDX_RB_REC);
        if (!Write(h->fd, rec_img, kRecSize, RecOffset(loc.index))) return Fail(h, who, "write raw data error");
        if (meta_change) {
            uint8_t m[kMetaSize];
            // The old metadata is encoded for the journal first; the same buffer then gets the new
            // word.
            EncodeMeta(loc.meta, m);
            JournalSaveMeta(h, MetaOffset(loc.index), m);
            JournalArm(h, MIDX_RB_META);
            EncodeMeta(new_meta, m);
            if (!Write(h->fd, m, kMetaSize, MetaOffset(loc.index))) return Fail(h, who, "write meta data error");
        }
        if (multi || side) {
            // The header's counts follow the bit differences, and its size follows the change: a
            // record going from 100 to 150 adds 50.
            CountFlags(hdr.flagcount, added, +1);
            CountFlags(hdr.flagcount, removed, -1);
            hdr.size += upd.size - old.size;
            uint8_t img[kHdrSize];
            EncodeHdr(hdr, img);
            if (!Write(h->fd, img, kHdrSize, hdr_off)) return Fail(h, who, "write meta header error");
        }
        // The side file is dropped only after the final header has cleared the busy mark.
        if (side) UpdJournalRemove(h);
        // The previous record is handed back only on success.
        if (old_out) *old_out = old;
        return 0;
    }
    return -1;
}

}  // namespace

// A non-negative index is tried directly: the slot's metadata and record are read. Any read
// failure, name mismatch or deleted slot falls through to the full Scan, and a negative index goes
// straight there.
int Locate(MIDX_HANDLE *h, int index, const char *name, Located &out) {
    size_t len = strlen(name);
    if (index >= 0) {
        uint8_t m[kMetaSize];
        if (Read(h->fd, m, sizeof m, MetaOffset(index)) && Read(h->fd, out.raw, kRecSize, RecOffset(index)) &&
            NameMatches(out.raw, name, len)) {
            out.meta = DecodeMeta(m);
            if (out.meta.flags != 0) {
                out.index = index;
                DecodeRec(out.raw, out.rec);
                return 0;
            }
        }
    }
    return Scan(h, name, out);
}

}  // namespace midx

using namespace midx;

extern "C" int MIDX_RecPut(MIDX_HANDLE *h, MIDX_REC *rec) {
    if (!h || !rec) return MIDX_EARG;
    if (h->mode & MIDX_MODE_RDONLY) return MIDX_ERDONLY;
    // The name is validated before the journal is reset, so a bad record leaves the handle
    // untouched.
    if (RecNameLen(rec->name) < 0) return MIDX_EARG;
    JournalReset(h);
    const char *log = TW_ErrorLog();

    // A repair of the last or previous block restarts the attempt with a new file size; after
    // three attempts the result is -1.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int64_t size = FileSize(h->fd);
        if (size < 0) {
            LOG_FileLine(log, "MIDX_RecPut:get file size error (%s)", h->path);
            return -1;
        }
        // last is the start of the block holding the end of the file. For size = 2*kBlockSize +
        // kRawOffset + 3*kRecSize, last is 2*kBlockSize and b is 2; for size = 2*kBlockSize, last
        // equals size and block 2 is new.
        const int64_t last = size - size % kBlockSize;
        const int64_t b = last / kBlockSize;
        const MIDX_META meta = MetaOf(rec->flags, rec->date);
        uint8_t hdr_img[kHdrSize];
        MIDX_HDR hdr;

        // This holds only when the size is a multiple of kBlockSize, including an empty file.
        if (last >= size) {
            // A new block. The previous block must be whole before it is left.
            if (size > 0) {
                if (!Read(h->fd, hdr_img, kHdrSize, last - kBlockSize)) {
                    LOG_FileLine(log, "MIDX_RecPut:read meta header error (%s)", h->path);
                    return -1;
                }
                DecodeHdr(hdr_img, hdr);
                // The previous block is checked as a full last block; if it is suspect, it is
                // repaired and the put starts over.
                if (HdrSuspect(hdr, kSlots, true)) {
                    if (RepairBlock(h, b - 1, "MIDX_RecPut") < 0) return -1;
                    continue;
                }
            }
            hdr = NewHdr();
            hdr.count = 1;
            hdr.hint = 0;
            hdr.size = rec->size;
            CountFlags(hdr.flagcount, rec->flags, +1);
            EncodeHdr(hdr, hdr_img);
            // The whole metadata area is written, with only slot 0 filled, so the unused slots of
            // the new block read as zero.
            uint8_t table[kMetaArea] = {};
            EncodeMeta(meta, table);
            rec->flags |= kInUse;
            rec->index = static_cast<int32_t>(b * kSlots);
            uint8_t rec_img[kRecSize];
            EncodeRec(*rec, rec_img);
            // The length before the append is saved and armed before any write, so Fail can undo
            // the whole new block.
            JournalSaveLength(h, size);
            JournalArm(h, MIDX_RB_LENGTH);
            if (!Write(h->fd, rec_img, kRecSize, size + kRawOffset))
                return Fail(h, "MIDX_RecPut", "write new raw data error");
            if (!Write(h->fd, table, kMetaArea, size + kHdrSize))
                return Fail(h, "MIDX_RecPut", "write new meta data error");
            if (!Write(h->fd, hdr_img, kHdrSize, size))
                return Fail(h, "MIDX_RecPut", "write new meta header error");
        } else {
            if (!Read(h->fd, hdr_img, kHdrSize, last)) {
                LOG_FileLine(log, "MIDX_RecPut:read meta header error (%s)", h->path);
                return -1;
            }
            DecodeHdr(hdr_img, hdr);
            // r counts the bytes past the block start. A tail is torn when it is shorter than
            // kRawOffset or not a whole number of records: kRawOffset + 2*kRecSize + 5 is torn.
            const int64_t r = size - last;
            const bool torn_tail = r < kRawOffset || (r - kRawOffset) % kRecSize != 0;
            if (torn_tail || HdrSuspect(hdr, SlotsInBlock(size, b), true)) {
                if (RepairBlock(h, b, "MIDX_RecPut") < 0) return -1;
                continue;
            }
            JournalSaveHdr(h, last, hdr_img);
            // The new slot is the header's count, used only after HdrSuspect has accepted that
            // count against the slots present.
            const int s = hdr.count;
            hdr.count += 1;
            hdr.size += rec->size;
            CountFlags(hdr.flagcount, rec->flags, +1);
            rec->flags |= kInUse;
            rec->index = static_cast<int32_t>(b * kSlots + s);
            uint8_t rec_img[kRecSize];
            EncodeRec(*rec, rec_img);
            const int64_t rec_off = last + kRawOffset + int64_t(kRecSize) * s;
            const int64_t meta_off = last + kHdrSize + int64_t(kMetaSize) * s;
            // The new record's offset is saved as the length to roll back to.
            JournalSaveLength(h, rec_off);
            JournalArm(h, MIDX_RB_LENGTH);
            if (!Write(h->fd, rec_img, kRecSize, rec_off))
                return Fail(h, "MIDX_RecPut", "write raw data error");
            // An all-zero word is journaled as the slot's prior metadata, which is the state of an
            // unused slot.
            uint8_t m[kMetaSize] = {};
            JournalSaveMeta(h, meta_off, m);
            JournalArm(h, MIDX_RB_META);
            EncodeMeta(meta, m);
            if (!Write(h->fd, m, kMetaSize, meta_off)) return Fail(h, "MIDX_RecPut", "write meta data error");
            EncodeHdr(hdr, hdr_img);
            JournalArm(h, MIDX_RB_HDR);
            if (!Write(h->fd, hdr_img, kHdrSize, last))
                return Fail(h, "MIDX_RecPut", "write meta header error");
        }
        // The queue line is written only after every write succeeded, so it carries the assigned
        // index and kInUse.
        if (h->mode & MIDX_MODE_QUEUE) QueueLine(h, *rec);
        return 0;
    }
    return -1;
}

extern "C" int MIDX_RecGet(MIDX_HANDLE *h, const char *msgid, MIDX_REC *out) {
    // A lookup needs no writable handle and resets no journal; an empty ID is left to
    // MIDX_MsgIDParse.
    if (!h || !out) return MIDX_EARG;
    int index;
    char name[20];
    if (!msgid || MIDX_MsgIDParse(msgid, &index, name) != 0) return MIDX_EARG;
    Located loc;
    int rc = Locate(h, index, name, loc);
    // out is written only on success.
    if (rc == 0) *out = loc.rec;
    return rc;
}

extern "C" int MIDX_RecDel(MIDX_HANDLE *h, const char *msgid) {
    int index;
    char name[20];
    int rc = ModifyArgs(h, msgid, &index, name);
    if (rc != 0) return rc;
    for (int attempt = 0; attempt < 3; ++attempt) {
        Located loc;
        rc = Locate(h, index, name, loc);
        if (rc != 0) return rc;
        // Records carrying MIDX_FLAG_KEEP cannot be deleted.
        if (loc.rec.flags & MIDX_FLAG_KEEP) return MIDX_EKEEP;
        const int64_t b = loc.index / kSlots, hdr_off = BlockStart(b), meta_off = MetaOffset(loc.index);
        uint8_t hdr_img[kHdrSize];
        MIDX_HDR hdr;
        rc = LoadHdrChecked(h, b, hdr_img, hdr, "MIDX_RecDel");
        if (rc < 0) return -1;
        if (rc > 0) continue;
        uint8_t m[kMetaSize];
        EncodeMeta(loc.meta, m);
        JournalSaveHdr(h, hdr_off, hdr_img);
        JournalSaveMeta(h, meta_off, m);
        if (loc.meta.flags == 0) return MIDX_ENOTFOUND;

        CountFlags(hdr.flagcount, loc.rec.flags, -1);
        hdr.size -= loc.rec.size;
        // The slot is counted as deleted but not reused, since a put always appends at the
        // header's count.
        hdr.deleted += 1;
        JournalArm(h, MIDX_RB_HDR);
        uint8_t busy[4];
        StoreLE32(busy, kHdrBusy);
        if (!Write(h->fd, busy, sizeof busy, hdr_off)) return Fail(h, "MIDX_RecDel", "write meta header error");
        JournalArm(h, MIDX_RB_META);
        // The date stays and the flags become zero, which makes Locate and Scan skip the slot from
        // now on.
        EncodeMeta(MIDX_META{0, loc.meta.date}, m);
        if (!Write(h->fd, m, kMetaSize, meta_off)) return Fail(h, "MIDX_RecDel", "write meta data error");
        EncodeHdr(hdr, hdr_img);
        if (!Write(h->fd, hdr_img, kHdrSize, hdr_off)) return Fail(h, "MIDX_RecDel", "write meta header error");
        return 0;
    }
    return -1;
}

extern "C" int MIDX_RecUpd(MIDX_HANDLE *h, const char *msgid, const MIDX_REC *rec) {
    // A null record is refused here because Update treats a null newrec as a flag update.
    if (!rec) return MIDX_EARG;
    return Update(h, msgid, rec, 0, 0, nullptr, "MIDX_RecUpd");
}

// A flag update runs through Update with no replacement record, so it never writes a side file,
// and it logs under "MIDX_FlagsUpd".
extern "C" int MIDX_XModeUpd(MIDX_HANDLE *h, const char *msgid, uint32_t mask, int clear, MIDX_REC *old_out) {
    return Update(h, msgid, nullptr, mask, clear, old_out, "MIDX_FlagsUpd");
}
