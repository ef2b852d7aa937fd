// Index file I/O primitives and the rollback journal.
//
// All writes to an index pass through Write/Truncate, which go through the
// library's I/O fault seam (foundation/host/io.h), so the crash tests can
// fail, tear or kill any of them. The journal keeps the images of
// the header, metadata word, record and the file length as they were before
// an operation's writes; when a later write fails and the handle was opened
// with the journal bit, the armed images are put back. The record side file
// keeps a record's previous image across a kill (see UpdJournalWrite).
#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/host/io.h"
#include "foundation/host/unique_fd.h"
#include "mailstore/midx_format.h"
#include "tarnwick_foundation.h"

namespace midx {

bool Write(int fd, const void *data, size_t len, int64_t off) {
    return tw::PWriteAll(fd, data, len, static_cast<off_t>(off));
}

bool Read(int fd, void *data, size_t len, int64_t off) {
    return tw::PReadFull(fd, data, len, static_cast<off_t>(off)) == static_cast<ssize_t>(len);
}

int64_t FileSize(int fd) {
    // All index I/O is positional, so the file offset is free to move.
    return lseek(fd, 0, SEEK_END);
}

bool Truncate(int fd, int64_t len) { return tw::Truncate(fd, static_cast<off_t>(len)); }

void JournalReset(MIDX_HANDLE *h) { h->rb.armed = 0; }

void JournalSaveLength(MIDX_HANDLE *h, int64_t len) { h->rb.length = len; }

void JournalSaveHdr(MIDX_HANDLE *h, int64_t off, const uint8_t *img) {
    h->rb.hdr_off = off;
    memcpy(h->rb.hdr, img, kHdrSize);
}

void JournalSaveMeta(MIDX_HANDLE *h, int64_t off, const uint8_t *img) {
    h->rb.meta_off = off;
    memcpy(h->rb.meta, img, kMetaSize);
}

void JournalSaveRec(MIDX_HANDLE *h, int64_t off, const uint8_t *img) {
    h->rb.rec_off = off;
    memcpy(h->rb.rec, img, kRecSize);
}

void JournalArm(MIDX_HANDLE *h, int item) { h->rb.armed |= item; }

void JournalReplay(MIDX_HANDLE *h) {
    if (!(h->mode & MIDX_MODE_JOURNAL)) return;
    const MIDX_JOURNAL &rb = h->rb;
    const char *log = TW_ErrorLog();
    if (rb.armed & MIDX_RB_LENGTH) (void)Truncate(h->fd, rb.length);  // result ignored
    if ((rb.armed & MIDX_RB_HDR) && !Write(h->fd, rb.hdr, kHdrSize, rb.hdr_off))
        LOG_FileLine(log, "s_RB_Do:write meta header error(%s)", h->path);
    if ((rb.armed & MIDX_RB_META) && !Write(h->fd, rb.meta, kMetaSize, rb.meta_off))
        LOG_FileLine(log, "s_RB_Do:write meta data error(%s)", h->path);
    if ((rb.armed & MIDX_RB_REC) && !Write(h->fd, rb.rec, kRecSize, rb.rec_off))
        LOG_FileLine(log, "s_RB_Do:write raw data error(%s)", h->path);
    h->rb.armed = 0;
}

// ---- record side file -------------------------------------------------------
// Layout (312 bytes, one write, so a kill cannot split it): u32 magic,
// i64 record index, the 296-byte record image, u32 FNV-1a of the bytes
// before it.
namespace {
constexpr uint32_t kUpdMagic = 0x4a445055u;  // "UPDJ"
constexpr size_t kUpdSize = 4 + 8 + kRecSize + 4;

uint32_t Fnv1a(const uint8_t *p, size_t n) {
    uint32_t v = 2166136261u;
    for (size_t i = 0; i < n; ++i) v = (v ^ p[i]) * 16777619u;
    return v;
}

void UpdPath(const MIDX_HANDLE *h, char (&out)[sizeof h->path + 8]) { snprintf(out, sizeof out, "%s.upd", h->path); }
}  // namespace

bool RecCrossesPage(int64_t index) {
    const int64_t off = RecOffset(index);
    return off / 4096 != (off + kRecSize - 1) / 4096;
}

bool UpdJournalWrite(MIDX_HANDLE *h, int64_t index, const uint8_t *old_img) {
    uint8_t buf[kUpdSize];
    StoreLE32(buf, kUpdMagic);
    StoreLE32(buf + 4, static_cast<uint32_t>(index));
    StoreLE32(buf + 8, static_cast<uint32_t>(static_cast<uint64_t>(index) >> 32));
    memcpy(buf + 12, old_img, kRecSize);
    StoreLE32(buf + 12 + kRecSize, Fnv1a(buf, 12 + kRecSize));
    char path[sizeof h->path + 8];
    UpdPath(h, path);
    tw::UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    return fd && Write(fd.get(), buf, sizeof buf, 0);
}

void UpdJournalRemove(const MIDX_HANDLE *h) {
    char path[sizeof h->path + 8];
    UpdPath(h, path);
    ::unlink(path);
}

namespace {
// Reads a complete side file: the saved record's index and image.
bool UpdJournalRead(const MIDX_HANDLE *h, int64_t &index, uint8_t *img) {
    char path[sizeof h->path + 8];
    UpdPath(h, path);
    tw::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    uint8_t buf[kUpdSize];
    if (!fd || !Read(fd.get(), buf, sizeof buf, 0) || LoadLE32(buf) != kUpdMagic ||
        LoadLE32(buf + 12 + kRecSize) != Fnv1a(buf, 12 + kRecSize))
        return false;
    index = static_cast<int64_t>(LoadLE32(buf + 4) | (uint64_t(LoadLE32(buf + 8)) << 32));
    memcpy(img, buf + 12, kRecSize);
    return index >= 0;
}
}  // namespace

int64_t UpdJournalBlock(const MIDX_HANDLE *h) {
    int64_t index;
    uint8_t img[kRecSize];
    return UpdJournalRead(h, index, img) ? index / kSlots : -1;
}

int UpdJournalRestore(MIDX_HANDLE *h, int64_t b, const char *who) {
    int64_t index;
    uint8_t img[kRecSize];
    // Nothing to restore without a complete side file for this block (the
    // kill came before the mark).
    if (!UpdJournalRead(h, index, img) || index / kSlots != b) return 0;
    if (!Write(h->fd, img, kRecSize, RecOffset(index))) {
        LOG_FileLine(TW_ErrorLog(), "%s:write raw data error (%s)", who, h->path);
        return -1;
    }
    return 0;
}

}  // namespace midx
