// MBRD: a read cache of up to 16 windows of 64 KiB over an index file.
// Windows are filled on demand around the requested position and never
// evicted; a request no window can serve answers -3 and the caller reads
// the file directly.
#include <cstdlib>
#include <cstring>

#include "foundation/host/io.h"
#include "foundation/host/unique_fd.h"
#include "tarnwick_mailstore.h"

extern "C" int MBRD_Init(MBRD_CTX *ctx, MIDX_HANDLE *h, int mode) {
    if (!ctx || !h) return -2;
    memset(ctx, 0, sizeof *ctx);
    ctx->h = h;
    ctx->mode = mode;
    return 0;
}

extern "C" int MBRD_Seek(MBRD_CTX *ctx, int64_t offset, int whence) {
    if (!ctx) return -2;
    if (whence == MBRD_SEEK_SET) ctx->pos = offset;
    else if (whence == MBRD_SEEK_CUR) ctx->pos += offset;
    else return -2;
    return 0;
}

extern "C" int MBRD_Read(MBRD_CTX *ctx, void *buf, int len, int) {
    if (!ctx || !buf || len < 0) return -2;
    const int64_t pos = ctx->pos, end = pos + len;
    MBRD_WINDOW *free_win = nullptr;
    for (MBRD_WINDOW &w : ctx->win) {
        if (!w.buf) {
            if (!free_win) free_win = &w;
            continue;
        }
        if (w.start <= pos && end <= w.end) {
            memcpy(buf, w.buf + (pos - w.start), static_cast<size_t>(len));
            return len;
        }
    }
    if (!free_win || pos < 0) return -3;
    int64_t start;
    if (ctx->mode & 1) start = pos;
    else if (ctx->mode & 2) start = end - MBRD_WINDOW_SIZE;
    else start = pos - MBRD_WINDOW_SIZE / 2;
    if (start < 0) start = 0;
    char *data = static_cast<char *>(malloc(MBRD_WINDOW_SIZE));
    if (!data) return -3;
    ssize_t got = tw::PReadFull(ctx->h->fd, data, MBRD_WINDOW_SIZE, static_cast<off_t>(start));
    if (got < 0) {
        free(data);
        return -3;
    }
    free_win->buf = data;
    free_win->start = start;
    free_win->end = start + got;
    if (pos < free_win->start || end > free_win->end) return -3;
    memcpy(buf, data + (pos - start), static_cast<size_t>(len));
    return len;
}

extern "C" int MBRD_Close(MBRD_CTX *ctx) {
    if (!ctx) return -2;
    for (MBRD_WINDOW &w : ctx->win) {
        free(w.buf);
        w.buf = nullptr;
    }
    return 0;
}
