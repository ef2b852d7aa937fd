// Tag store handle: opening ".tag_item" and ".tag_info" in their modes (with
// the repair of what a crash left behind), closing, and the two ways a file
// changes, an append and a whole-file rewrite. The layouts and invariants
// are in tag_format.h.
#include "tag_format.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/host/atomic_file.h"
#include "foundation/host/io.h"
#include "foundation/host/locked_file.h"
#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"

namespace mtag {
namespace {

struct FileRefs {
    MTAG_HANDLE *h;
    Which which;
    const char *name;
    size_t rec;
    int *fd;
    int mode;
    int *count;
};

FileRefs Refs(MTAG_HANDLE *h, Which which) {
    if (which == Which::kItems)
        return {h, which, tw::layout::kTagItems, kItemSize, &h->item_fd, h->item_mode, &h->item_count};
    return {h, which, tw::layout::kTagMarks, kMapSize, &h->map_fd, h->map_mode, &h->map_count};
}

void *ArrayOf(const FileRefs &f) {
    return f.which == Which::kItems ? static_cast<void *>(f.h->items) : static_cast<void *>(f.h->maps);
}

void SetArray(const FileRefs &f, void *array, int count) {
    if (f.which == Which::kItems)
        f.h->items = static_cast<MTAG_LABEL *>(array);
    else
        f.h->maps = static_cast<MTAG_MAP *>(array);
    *f.count = count;
}

bool PathOf(const MTAG_HANDLE *h, const char *name, char (&out)[TW_PATH_MAX]) {
    int n = snprintf(out, sizeof out, "%s/%s", h->dir, name);
    return n > 0 && static_cast<size_t>(n) < sizeof out;
}

void Header(unsigned char (&hdr)[kHdrSize]) {
    memset(hdr, 0, sizeof hdr);
    hdr[0] = 1;
}

// Reads the whole records after the header into the handle's array (null
// for none).
int Load(int fd, const FileRefs &f, off_t size) {
    off_t rec = static_cast<off_t>(f.rec);
    off_t n = size < static_cast<off_t>(kHdrSize) ? 0 : (size - static_cast<off_t>(kHdrSize)) / rec;
    if (n == 0) return MTAG_OK;
    size_t want = static_cast<size_t>(n) * f.rec;
    void *buf = malloc(want);
    if (!buf) return MTAG_ENOMEM;
    if (tw::PReadFull(fd, buf, want, kHdrSize) != static_cast<ssize_t>(want)) {
        free(buf);
        return MTAG_EOPEN;
    }
    // A damaged file must not make a text run past its field.
    for (off_t i = 0; i < n; ++i) {
        if (f.which == Which::kItems) {
            MTAG_LABEL &l = static_cast<MTAG_LABEL *>(buf)[i];
            l.name[kNameMax] = '\0';
            l.desc[kDescMax] = '\0';
        } else {
            static_cast<MTAG_MAP *>(buf)[i].res[kResMax] = '\0';
        }
    }
    SetArray(f, buf, static_cast<int>(n));
    return MTAG_OK;
}

// A writable open: a new or short file gets its header, a partial record at
// the end (a torn append) is cut off; the file stays locked.
int OpenWritable(const char *path, const FileRefs &f) {
    tw::LockedFile lf;
    if (!lf.open(path, O_RDWR | O_CREAT, 0600, MFILE_LOCK_EX)) return MTAG_EOPEN;
    off_t size = lf.st().st_size;
    bool repaired = false;
    if (size < static_cast<off_t>(kHdrSize)) {
        unsigned char hdr[kHdrSize];
        Header(hdr);
        if (!tw::PWriteAll(lf.fd(), hdr, sizeof hdr, 0)) return MTAG_EOPEN;
        size = kHdrSize;
        repaired = true;
    }
    off_t tail = (size - static_cast<off_t>(kHdrSize)) % static_cast<off_t>(f.rec);
    if (tail) {
        if (!tw::Truncate(lf.fd(), size - tail)) return MTAG_EOPEN;
        size -= tail;
        repaired = true;
    }
    if (repaired && !tw::Fsync(lf.fd())) return MTAG_EOPEN;
    int rc = Load(lf.fd(), f, size);
    if (rc != MTAG_OK) return rc;
    *f.fd = lf.release();
    return MTAG_OK;
}

int OpenReadOnly(const char *path, const FileRefs &f) {
    int fd = tw::OpenFile(path, O_RDONLY, 0);
    if (fd < 0) return errno == ENOENT ? MTAG_OK : MTAG_EOPEN;
    struct stat st;
    int rc = fstat(fd, &st) == 0 ? Load(fd, f, st.st_size) : MTAG_EOPEN;
    if (rc != MTAG_OK) {
        close(fd);
        return rc;
    }
    *f.fd = fd;
    return MTAG_OK;
}

void CloseFd(int *fd, int mode) {
    if (*fd < 0) return;
    if (mode & MTAG_MODE_WRITE) MFILE_Lock(*fd, MFILE_LOCK_UN);
    close(*fd);
    *fd = -1;
}

}  // namespace

int OpenFile(MTAG_HANDLE *h, Which which) {
    FileRefs f = Refs(h, which);
    if (f.mode & MTAG_MODE_NONE) return MTAG_OK;
    char path[TW_PATH_MAX];
    if (!PathOf(h, f.name, path)) return MTAG_EOPEN;
    return (f.mode & MTAG_MODE_WRITE) ? OpenWritable(path, f) : OpenReadOnly(path, f);
}

int NeedWrite(const MTAG_HANDLE *h, Which which) {
    int fd = which == Which::kItems ? h->item_fd : h->map_fd;
    int mode = which == Which::kItems ? h->item_mode : h->map_mode;
    return (fd >= 0 && (mode & MTAG_MODE_WRITE) && !(mode & MTAG_MODE_NONE)) ? MTAG_OK : MTAG_ENOTOPEN;
}

int Append(MTAG_HANDLE *h, Which which, const void *rec) {
    FileRefs f = Refs(h, which);
    void *grown = realloc(ArrayOf(f), (static_cast<size_t>(*f.count) + 1) * f.rec);
    if (!grown) return MTAG_ENOMEM;
    SetArray(f, grown, *f.count);
    off_t at = static_cast<off_t>(kHdrSize) + static_cast<off_t>(*f.count) * static_cast<off_t>(f.rec);
    if (!tw::PWriteAll(*f.fd, rec, f.rec, at) || !tw::Fsync(*f.fd)) {
        // Whatever part of the record reached the file goes again, so the
        // file keeps only whole records and matches the array.
        tw::Truncate(*f.fd, at);
        return MTAG_EWRITE;
    }
    memcpy(static_cast<char *>(grown) + static_cast<size_t>(*f.count) * f.rec, rec, f.rec);
    SetArray(f, grown, *f.count + 1);
    return MTAG_OK;
}

int Rewrite(MTAG_HANDLE *h, Which which, const void *records, int count) {
    FileRefs f = Refs(h, which);
    char path[TW_PATH_MAX];
    if (!PathOf(h, f.name, path)) return MTAG_EWRITE;
    size_t bytes = static_cast<size_t>(count) * f.rec;
    void *copy = nullptr;
    if (bytes) {
        copy = malloc(bytes);
        if (!copy) return MTAG_ENOMEM;
        memcpy(copy, records, bytes);
    }
    tw::AtomicFile::Options opt;
    opt.locked = true;
    tw::AtomicFile af(path, 0600, opt);
    unsigned char hdr[kHdrSize];
    Header(hdr);
    af.write(hdr, sizeof hdr);
    if (bytes) af.write(copy, bytes);
    if (af.commit() != 0) {
        free(copy);
        return MTAG_EWRITE;
    }
    // The new file was locked before it took the name, so nobody got in
    // between; the old file's lock goes with its descriptor.
    int fd = af.take_locked().release();
    CloseFd(f.fd, f.mode);
    *f.fd = fd;
    free(ArrayOf(f));
    SetArray(f, copy, count);
    return MTAG_OK;
}

bool ResSlot(const char *res, char (&out)[MTAG_RES_SIZE]) {
    memset(out, 0, sizeof out);
    if (!res || !res[0]) return false;
    memcpy(out, res, strnlen(res, kResMax));
    return true;
}

}  // namespace mtag

extern "C" int s_GetSysOpenFlag(int mode) { return (mode & MTAG_MODE_WRITE) ? O_RDWR : O_RDONLY; }

extern "C" int MTAG_Open(MTAG_HANDLE *h, const char *dir, int item_mode, int map_mode) {
    if (!h) return MTAG_EARG;
    memset(h, 0, sizeof *h);
    h->item_fd = -1;
    h->map_fd = -1;
    h->item_mode = item_mode;
    h->map_mode = map_mode;
    if (!dir || !tw::CopyText(h->dir, dir)) return MTAG_EOPEN;
    // The marks are opened (and locked) before the labels are read: a writer
    // of marks then sees every label removal that finished before it, and
    // all writers take the two locks in the same order.
    int rc = mtag::OpenFile(h, mtag::Which::kMarks);
    if (rc == MTAG_OK) rc = mtag::OpenFile(h, mtag::Which::kItems);
    if (rc != MTAG_OK) MTAG_Close(h);
    return rc;
}

extern "C" int MTAG_Close(MTAG_HANDLE *h) {
    if (!h) return MTAG_EARG;
    free(h->items);
    free(h->maps);
    h->items = nullptr;
    h->maps = nullptr;
    h->item_count = 0;
    h->map_count = 0;
    mtag::CloseFd(&h->item_fd, h->item_mode);
    mtag::CloseFd(&h->map_fd, h->map_mode);
    return MTAG_OK;
}
