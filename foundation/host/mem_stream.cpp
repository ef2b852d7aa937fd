// Memory streams: MEM_FP reads a buffer line by line, MEM_WFP collects
// output in a growing heap buffer that is handed to the caller at the end.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarnwick_foundation.h"

// Writer state: buf holds len bytes and a terminating zero within cap allocated bytes.
struct MEM_WFP {
    char *buf;
    size_t len;
    size_t cap;
    bool failed;  // an allocation failed; the stream's text is incomplete
};

namespace {

// Room for `more` bytes plus the terminating zero.
bool Reserve(MEM_WFP *fp, size_t more) {
    // Once failed is set every later write is refused, so the text never has a gap in the middle.
    if (fp->failed) return false;
    // Keeping len + more under half of SIZE_MAX lets the doubling below reach its power-of-two
    // capacity without wrapping.
    if (more > SIZE_MAX / 2 - fp->len) {
        fp->failed = true;
        return false;
    }
    size_t need = fp->len + more + 1;
    if (need <= fp->cap) return true;
    // Growth starts at 256 and doubles: len 250 plus 10 bytes needs 261, so cap becomes 512.
    size_t cap = fp->cap ? fp->cap : 256;
    while (cap < need) cap *= 2;
    char *grown = static_cast<char *>(realloc(fp->buf, cap));
    if (!grown) {
        fp->failed = true;
        return false;
    }
    fp->buf = grown;
    fp->cap = cap;
    return true;
}

}  // namespace

extern "C" void MEM_FPInit(MEM_FP *fp, const char *buf, size_t len) {
    if (!fp) return;
    fp->buf = buf;
    fp->len = buf ? len : 0;
    fp->pos = 0;
}

extern "C" char *MEM_FPGets(char *line, int size, MEM_FP *fp) {
    // A size below 2 could never make progress.
    if (!line || size < 2 || !fp || !fp->buf || fp->pos >= fp->len) return nullptr;
    // At most size - 1 bytes are taken, and the line ends after its first line feed: size 5 over
    // "ab\ncd" gives "ab\n", then "cd".
    size_t room = static_cast<size_t>(size) - 1;
    size_t left = fp->len - fp->pos;
    size_t take = left < room ? left : room;
    const char *start = fp->buf + fp->pos;
    if (const void *nl = memchr(start, '\n', take)) take = static_cast<size_t>(static_cast<const char *>(nl) - start) + 1;
    memcpy(line, start, take);
    line[take] = '\0';
    fp->pos += take;
    return line;
}

extern "C" MEM_WFP *MEM_WFPOpen(void) {
    auto *fp = static_cast<MEM_WFP *>(calloc(1, sizeof(MEM_WFP)));
    // Reserving zero bytes allocates the first 256, so buf is never null and an unused stream
    // closes to an empty text.
    if (fp && !Reserve(fp, 0)) {
        free(fp);
        return nullptr;
    }
    if (fp) fp->buf[0] = '\0';
    return fp;
}

extern "C" int MEM_WFPWrite(MEM_WFP *fp, const void *data, size_t len) {
    if (!fp || (!data && len)) return -1;
    if (!Reserve(fp, len)) return -1;
    if (len) memcpy(fp->buf + fp->len, data, len);
    fp->len += len;
    fp->buf[fp->len] = '\0';
    return len > 0x7fffffff ? 0x7fffffff : static_cast<int>(len);
}

extern "C" int MEM_WFPPrintf(MEM_WFP *fp, const char *fmt, ...) {
    if (!fp || !fmt) return -1;
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    // This first vsnprintf only measures, and it uses up ap, so the real formatting runs on the
    // copy. It writes its zero into the byte Reserve kept spare.
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n < 0 || !Reserve(fp, static_cast<size_t>(n))) {
        va_end(again);
        return -1;
    }
    vsnprintf(fp->buf + fp->len, static_cast<size_t>(n) + 1, fmt, again);
    va_end(again);
    fp->len += static_cast<size_t>(n);
    return n;
}

extern "C" char *MEM_WFPClose(MEM_WFP *fp, size_t *len) {
    if (len) *len = 0;
    if (!fp) return nullptr;
    // On success the caller owns the returned buffer and releases it with free; after a failure
    // the partial text is dropped and null returned.
    char *text = fp->failed ? nullptr : fp->buf;
    if (text && len) *len = fp->len;
    if (!text) free(fp->buf);
    free(fp);
    return text;
}
