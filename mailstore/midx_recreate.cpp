// MIDX_Recreate: rewrites an index from an array of records.
//
// The new index is built in a temporary file beside the old one, which is
// locked exclusively before it takes the old file's name: every write is
// checked, the file is fsynced and renamed over the index, and the handle
// moves to it. Writers waiting on the old file notice the new inode once
// they get the lock (see MIDX_Open). On any failure the temporary file goes
// and the old index stays untouched.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/host/unique_fd.h"
#include "mailstore/midx_format.h"
#include "tarnwick_foundation.h"

using namespace midx;

namespace {

// Encodes one block: header, metadata table and `n` records.
size_t EncodeBlock(const MIDX_REC *recs, int n, uint8_t *out) {
    MIDX_HDR hdr = NewHdr();
    uint8_t *table = out + kHdrSize;
    memset(table, 0, kMetaArea);
    uint32_t size = 0;
    for (int s = 0; s < n; ++s) {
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
    // The same names a put or an update accepts: a name is later joined to
    // the folder's directory, so one like "../x" must never enter the index.
    for (int i = 0; i < n; ++i)
        if (RecNameLen(recs[i].name) < 0) return MIDX_EARG;
    const char *log = TW_ErrorLog();
    if (!(h->mode & MIDX_MODE_WRITE) || h->fd < 0) {
        LOG_FileLine(log, "MIDX_Recreate:index not opened for writing (%s)", h->path);
        return -1;
    }
    JournalReset(h);

    unsigned char rnd[6];
    char temp[sizeof h->path + 32];
    if (TW_Random(rnd, sizeof rnd) != 0) return -1;
    snprintf(temp, sizeof temp, "%s.rb%02x%02x%02x%02x%02x%02x", h->path, rnd[0], rnd[1], rnd[2], rnd[3], rnd[4],
             rnd[5]);
    tw::UniqueFd fd(::open(temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
        LOG_FileLine(log, "MIDX_Recreate:create temporary file error (%s)", h->path);
        return -1;
    }
    bool ok = MFILE_Lock(fd.get(), MFILE_LOCK_EX) == 0;
    std::unique_ptr<uint8_t, tw::FreeDeleter> block(static_cast<uint8_t *>(malloc(size_t(kBlockSize))));
    ok = ok && block;
    for (int first = 0; ok && first < n; first += kSlots) {
        int count = n - first < kSlots ? n - first : kSlots;
        size_t len = EncodeBlock(recs + first, count, block.get());
        ok = Write(fd.get(), block.get(), len, BlockStart(first / kSlots));
    }
    ok = ok && tw::Fsync(fd.get()) && tw::Rename(temp, h->path);
    if (!ok) {
        LOG_FileLine(log, "MIDX_Recreate:write new index error (%s)", h->path);
        MFILE_Lock(fd.get(), MFILE_LOCK_UN);
        ::unlink(temp);
        return -1;
    }
    (void)tw::SyncParentDir(h->path);
    MFILE_Lock(h->fd, MFILE_LOCK_UN);
    ::close(h->fd);
    h->fd = fd.release();
    return 0;
}
