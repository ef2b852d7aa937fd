// MIDX_Recreate: rewrites an index from an array of records.
//
// The new index is built through tw::AtomicFile in a temporary file beside
// the old one, locked exclusively before it takes the old file's name, with
// the old file's owner and mode; the handle moves to it still locked.
// Writers waiting on the old file notice the new inode once they get the
// lock (see MIDX_Open). A failure before the rename removes the temporary
// file and leaves the old index untouched.
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <unistd.h>

#include "foundation/host/atomic_file.h"
#include "foundation/host/unique_fd.h"
#include "mailstore/midx_format.h"
#include "tarnwick_foundation.h"

using namespace midx;

namespace {

// Encodes one block: header, metadata table and `n` records; 0 when a
// record's name is not one a put or an update accepts (a name is later
// joined to the folder's directory, so one like "../x" must never enter the
// index). The check rides on the encoding pass so a rebuild of 100,000
// records reads each record once.
size_t EncodeBlock(const MIDX_REC *recs, int n, uint8_t *out) {
    MIDX_HDR hdr = NewHdr();
    uint8_t *table = out + kHdrSize;
    memset(table, 0, kMetaArea);
    uint32_t size = 0;
    for (int s = 0; s < n; ++s) {
        if (RecNameLen(recs[s].name) < 0) return 0;
        EncodeMeta(MetaOf(recs[s].flags, recs[s].date), table + kMetaSize * s);
        CountFlags(hdr.flagcount, recs[s].flags, +1);
        size += static_cast<uint32_t>(recs[s].size);
        EncodeRec(recs[s], out + kRawOffset + size_t(kRecSize) * s);
    }
    hdr.count = n;
    hdr.size = static_cast<int32_t>(size);
    hdr.hint = n == kSlots ? -1 : n;
    EncodeHdr(hdr, out);
    return kRawOffset + size_t(kRecSize) * n;
}

}  // namespace

extern "C" int MIDX_Recreate(MIDX_HANDLE *h, const MIDX_REC *recs, int n) {
    if (!h || !recs || n < 0) return MIDX_EARG;
    if (h->mode & MIDX_MODE_RDONLY) return MIDX_ERDONLY;
    const char *log = TW_ErrorLog();
    if (!(h->mode & MIDX_MODE_WRITE) || h->fd < 0) {
        LOG_FileLine(log, "MIDX_Recreate:index not opened for writing (%s)", h->path);
        return -1;
    }
    JournalReset(h);

    // The new index is locked from the start and stays locked after the
    // rename, so nobody opens it before the handle holds it.
    tw::AtomicFile::Options opt;
    opt.read_write = true;
    opt.locked = true;
    tw::AtomicFile out(h->path, 0600, opt);
    if (!out.ok()) {
        LOG_FileLine(log, "MIDX_Recreate:create temporary file error (%s)", h->path);
        return -1;
    }
    std::unique_ptr<uint8_t, tw::FreeDeleter> block(static_cast<uint8_t *>(malloc(size_t(kBlockSize))));
    bool ok = block != nullptr;
    for (int first = 0; ok && first < n; first += kSlots) {
        int count = n - first < kSlots ? n - first : kSlots;
        size_t len = EncodeBlock(recs + first, count, block.get());
        if (len == 0) return MIDX_EARG;  // the temporary file goes, the index stays
        ok = out.write_at(block.get(), len, BlockStart(first / kSlots));
    }
    ok = ok && out.commit() == 0;
    if (out.renamed()) {
        // The path names the new index now (even when its directory could
        // not be synced): the handle moves to it.
        tw::LockedFile now = out.take_locked();
        MFILE_Lock(h->fd, MFILE_LOCK_UN);
        ::close(h->fd);
        h->fd = now.release();
        if (h->fd < 0) ok = false;
    }
    if (!ok) {
        LOG_FileLine(log, "MIDX_Recreate:write new index error (%s)", h->path);
        return -1;
    }
    return 0;
}
