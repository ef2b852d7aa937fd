// Message contexts: creating a new message file, opening an existing one or
// a plain file, reading and writing through the context, the record that a
// new message carries into the index, and closing.
//
// A new message is durable before it is indexed: closing checks that every
// write went through, flushes the file, syncs its bucket directory (and the
// directories above it that this create made, and the home when the index
// file was just made), puts the record and flushes the index. Any failure
// removes the file and adds no record (or takes the record out again), so
// an acknowledged delivery is on disk and a failed one leaves nothing.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/host/file_read.h"
#include "foundation/host/io.h"
#include "foundation/host/locked_file.h"
#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "mailstore/delivery_format.h"
#include "mailstore/mbx_internal.h"
#include "tarnwick_foundation.h"

namespace {

constexpr int kNameTries = 100;

MBX_MSG *NewContext(MBX_HANDLE *h, int fd, int mode) {
    MBX_MSG *m = static_cast<MBX_MSG *>(calloc(1, sizeof(MBX_MSG)));
    if (!m) return nullptr;
    m->mbx = h;
    m->fd = fd;
    m->mode = mode;
    return m;
}

bool MakeDir(const char *dir, bool *made) {
    if (::mkdir(dir, 0700) == 0) {
        *made = true;
        return true;
    }
    return errno == EEXIST;
}

// The durable part of closing a new message: the file's bytes, then the
// directory entries that lead to it.
bool SyncNew(MBX_MSG *m, char (&dir)[TW_PATH_MAX]) {
    if (!tw::Fsync(m->fd)) {
        LOG_FileLine(TW_ErrorLog(), "MBX_MsgClose:sync message file error (%s)", m->path);
        return false;
    }
    // path = <msgdir>/<bucket>/<name>: sync the bucket, then the levels above
    // that this create made.
    tw::CopyText(dir, m->path);
    for (int level = 0; level < 3; ++level) {
        bool want = level == 0 || (level == 1 && m->bucket_made) || (level == 2 && m->msgdir_made);
        if (want && !tw::SyncParentDir(dir)) {
            LOG_FileLine(TW_ErrorLog(), "MBX_MsgClose:sync directory error (%s)", dir);
            return false;
        }
        char *slash = strrchr(dir, '/');
        if (!slash) break;
        *slash = '\0';
    }
    // A new "MSGS" had the home synced above: that covers a new index too.
    if (m->msgdir_made && m->mbx->kind != MBX_KIND_BOARD) m->mbx->idx_created = 0;
    if (m->mbx->idx_created) {
        if (!tw::SyncParentDir(m->mbx->idx.path)) {
            LOG_FileLine(TW_ErrorLog(), "MBX_MsgClose:sync directory error (%s)", m->mbx->idx.path);
            return false;
        }
        m->mbx->idx_created = 0;
    }
    return true;
}

int CloseNew(MBX_MSG *m, MIDX_REC *put_out) {
    if (!m->rec_set) return MIDX_EARG;
    if (m->write_failed) return -1;
    bool sync = mbx::SyncOn();
    char dir[TW_PATH_MAX];
    if (sync && !SyncNew(m, dir)) return -1;
    MIDX_REC rec = m->rec;
    int rc = MBX_IdxPut(m->mbx, &rec);
    if (rc != 0) return rc;
    if (sync && !tw::Fsync(m->mbx->idx.fd)) {
        LOG_FileLine(TW_ErrorLog(), "MBX_MsgClose:sync index error (%s)", m->mbx->idx.path);
        // Not known to be on disk: take the record out again, so the caller
        // may deliver once more. When even that fails the record stays and
        // keeps its file.
        const char *id = MBX_MsgIDGen(&rec, nullptr, 0);
        if (!id || MBX_IdxDel(m->mbx, id) != 0) {
            m->path[0] = '\0';
        }
        return -1;
    }
    if (put_out) *put_out = rec;
    return 0;
}

}  // namespace

namespace mbx {

bool SyncOn() {
    char conf[TW_PATH_MAX];
    if (TW_Path(conf, sizeof conf, tw::layout::kSiteConf) < 0) return true;
    const char *v = file_env(conf, "MAIL_SYNC");
    return !(v && strcmp(v, "0") == 0);
}

int CloseMsg(MBX_MSG *m, int close_mbox, MIDX_REC *put_out) {
    if (!m || m->fd < 0) return MIDX_EARG;
    int rc = 0;
    if (m->mode == kModeExisting) {
        if (Writable(m->mbx) && m->rec_set) rc = MBX_IdxUpd(m->mbx, m->msgid, &m->rec);
    } else if (m->mode == kModeNew) {
        rc = CloseNew(m, put_out);
    }
    ::close(m->fd);
    if (m->mode == kModeNew && rc != 0 && m->path[0]) ::unlink(m->path);
    if (close_mbox && m->mode != kModePlain) MBX_Close(m->mbx);
    free(m);
    return rc;
}

}  // namespace mbx

extern "C" MBX_MSG *MBX_MsgCreate(MBX_HANDLE *h) {
    if (!mbx::Writable(h)) return nullptr;
    char msgdir[TW_PATH_MAX], bdir[TW_PATH_MAX];
    if (!mbx::MsgDir(h, msgdir, sizeof msgdir)) return nullptr;
    bool msgdir_made = false, bucket_made = false;
    if (h->kind != MBX_KIND_BOARD && !MakeDir(msgdir, &msgdir_made)) return nullptr;
    int bucket = mbx::FreeBucket(msgdir, &bucket_made);
    int n = snprintf(bdir, sizeof bdir, "%s/%02X", msgdir, bucket);
    if (n < 0 || static_cast<size_t>(n) >= sizeof bdir || !MakeDir(bdir, &bucket_made)) return nullptr;

    char name[16], path[TW_PATH_MAX];
    int fd = -1;
    for (int i = 0; i < kNameTries && fd < 0; ++i) {
        if (MFILE_StampName(bdir, "", 10, name) != 0) return nullptr;
        n = snprintf(path, sizeof path, "%s/%s", bdir, name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) return nullptr;
        fd = tw::OpenFile(path, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, 0600);
        if (fd < 0 && errno != EEXIST) return nullptr;
    }
    if (fd < 0) return nullptr;
    MBX_MSG *m = NewContext(h, fd, mbx::kModeNew);
    if (!m) {
        ::close(fd);
        ::unlink(path);
        return nullptr;
    }
    m->bucket = static_cast<uint8_t>(bucket);
    tw::CopyText(m->name, name);
    tw::CopyText(m->path, path);
    m->bucket_made = bucket_made;
    m->msgdir_made = msgdir_made;
    memcpy(m->rec.name, name, strlen(name));
    m->rec.bucket = m->bucket;
    return m;
}

extern "C" MBX_MSG *MBX_MsgOpen(MBX_HANDLE *h, const char *msgid) {
    MIDX_REC rec;
    char path[TW_PATH_MAX];
    if (!h || MBX_IdxGet(h, msgid, &rec) != 0 || MBX_MsgFileGet(h, &rec, path, sizeof path) != 0) return nullptr;
    int fd = tw::OpenFile(path, mbx::Writable(h) ? O_RDWR : O_RDONLY, 0600);
    if (fd < 0) return nullptr;
    MBX_MSG *m = NewContext(h, fd, mbx::kModeExisting);
    if (!m) {
        ::close(fd);
        return nullptr;
    }
    m->bucket = rec.bucket;
    char name[21];
    mbx::RecName(rec, name);
    tw::CopyText(m->name, name);
    tw::CopyText(m->msgid, std::string_view(msgid, strnlen(msgid, sizeof m->msgid - 1)));
    tw::CopyText(m->path, path);
    m->rec = rec;
    return m;
}

extern "C" MBX_MSG *MBX_MsgFileOpen(const char *path, const char *mode) {
    if (!path || !*path || !mode) return nullptr;
    int flags;
    switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: return nullptr;
    }
    if (mode[1] == '+' || (mode[1] == 'b' && mode[2] == '+')) flags = (flags & ~O_ACCMODE) | O_RDWR;
    int fd = tw::OpenFile(path, flags, 0600);
    if (fd < 0) return nullptr;
    MBX_MSG *m = NewContext(nullptr, fd, mbx::kModePlain);
    if (!m) ::close(fd);
    return m;
}

extern "C" int MBX_MsgRead(MBX_MSG *m, void *buf, int len) {
    if (!m || m->fd < 0 || !buf || len < 0) return -1;
    for (;;) {
        ssize_t n = ::read(m->fd, buf, static_cast<size_t>(len));
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return -1;
    }
}

extern "C" int MBX_MsgWrite(MBX_MSG *m, const void *buf, int len) {
    if (!m || m->fd < 0 || !buf || len < 0) return -1;
    if (!tw::WriteAll(m->fd, buf, static_cast<size_t>(len))) {
        m->write_failed = true;
        return -1;
    }
    return len;
}

extern "C" int MBX_MsgPrintf(MBX_MSG *m, const char *fmt, ...) {
    if (!m || !fmt) return -1;
    char small[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return -1;
    if (static_cast<size_t>(n) < sizeof small) return MBX_MsgWrite(m, small, n);
    char *big = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (!big) {
        m->write_failed = true;
        return -1;
    }
    va_start(ap, fmt);
    vsnprintf(big, static_cast<size_t>(n) + 1, fmt, ap);
    va_end(ap);
    int rc = MBX_MsgWrite(m, big, n);
    free(big);
    return rc;
}

extern "C" long MBX_MsgTell(MBX_MSG *m) {
    if (!m || m->fd < 0) return -1;
    return static_cast<long>(::lseek(m->fd, 0, SEEK_CUR));
}

extern "C" int MBX_MsgTrunc(MBX_MSG *m, long len) {
    if (!m || m->fd < 0 || len < 0) return -1;
    if (!tw::Truncate(m->fd, static_cast<off_t>(len))) {
        m->write_failed = true;
        return -1;
    }
    return 0;
}

extern "C" long MBX_MsgSizeGet(MBX_MSG *m) {
    struct stat st;
    if (!m || m->fd < 0 || fstat(m->fd, &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}

extern "C" int MBX_MsgReadAll(MBX_MSG *m, char **buf, int *len) {
    if (buf) *buf = nullptr;
    if (len) *len = 0;
    if (!m || m->fd < 0 || !buf) return -1;
    tw::WholeFile whole;
    if (tw::ReadWholeFd(m->fd, static_cast<size_t>(INT_MAX) - 1, whole) != tw::WholeRead::kOk) return -1;
    int n = static_cast<int>(whole.size);
    *buf = whole.data.release();
    if (len) *len = n;
    return n;
}

extern "C" int MBX_MsgRecSet(MBX_MSG *m, const MIDX_REC *rec) {
    if (!m || !rec) return MIDX_EARG;
    m->rec = *rec;
    memset(m->rec.name, 0, sizeof m->rec.name);
    memcpy(m->rec.name, m->name, strnlen(m->name, sizeof m->rec.name - 1));
    // Bytes 252 and 253 of the record are this call's to clear.
    memset(delivery::At(m->rec, delivery::kRecSetBytes), 0, 2);
    m->rec.bucket = m->bucket;
    m->rec_set = true;
    return 0;
}

extern "C" int MBX_MsgRecGet(MBX_MSG *m, MIDX_REC *out) {
    if (!m || !out) return MIDX_EARG;
    *out = m->rec;
    memset(out->name, 0, sizeof out->name);
    memcpy(out->name, m->name, strnlen(m->name, sizeof out->name - 1));
    out->bucket = m->bucket;
    return 0;
}

extern "C" int MBX_MsgClose(MBX_MSG *m, int close_mbox) { return mbx::CloseMsg(m, close_mbox, nullptr); }

extern "C" int MBX_MsgGet(MBX_HANDLE *h, const char *msgid, char **buf, int *len) {
    if (buf) *buf = nullptr;
    if (len) *len = 0;
    if (!h || !msgid || !*msgid || !buf || !len) return MIDX_EARG;
    MIDX_REC rec;
    int rc = MBX_IdxGet(h, msgid, &rec);
    if (rc != 0) return rc;
    char path[TW_PATH_MAX];
    if (MBX_MsgFileGet(h, &rec, path, sizeof path) != 0) return MIDX_EARG;
    if (MFILE_Read(path, buf, len, 0) != 0) return errno == ENOENT ? MBX_ENOFILE : -1;
    return 0;
}
