// MTX_Base64Enc / MTX_Base64Dec: standard Base64 (A-Z a-z 0-9 + /, "="
// padding, no line breaks on output). The decoder checks every bound before
// it reads or writes and refuses malformed text as a whole.
#include <cstdint>

#include "tarnwick_foundation.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0-63 for an alphabet character, -1 for anything else.
int Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int MTX_Base64Enc(const void *src, size_t len, char *out, size_t size) {
    if (!out || (!src && len)) return -1;
    if (len > (SIZE_MAX / 4 - 1) || len / 3 * 4 + 4 >= 0x7fffffff) return -1;
    size_t need = (len + 2) / 3 * 4;
    if (size < need + 1) return -1;
    auto in = static_cast<const unsigned char *>(src);
    char *o = out;
    size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        uint32_t v = static_cast<uint32_t>(in[i]) << 16 | static_cast<uint32_t>(in[i + 1]) << 8 | in[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    if (size_t rest = len - i) {
        uint32_t v = static_cast<uint32_t>(in[i]) << 16 | (rest == 2 ? static_cast<uint32_t>(in[i + 1]) << 8 : 0);
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    *o = '\0';
    return static_cast<int>(o - out);
}

// Blanks (space, tab, CR, LF) between characters are skipped, as in MIME
// bodies. The text must be whole groups of four; "=" may only end the last
// group ("xx==" or "xxx="). When room is left, out is zero-terminated.
extern "C" int MTX_Base64Dec(const char *src, size_t len, void *out, size_t size) {
    if ((!src && len) || (!out && size)) return -1;
    auto text = reinterpret_cast<const unsigned char *>(src);
    auto dst = static_cast<unsigned char *>(out);
    size_t n = 0;        // bytes written
    uint32_t group = 0;  // bits of the current group
    int have = 0;        // characters in the current group
    int pad = 0;         // "=" seen in the current group
    bool ended = false;  // a padded group closed the text
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = text[i];
        if (IsBlank(c)) continue;
        if (ended) return -1;
        if (c == '=') {
            if (have < 2) return -1;
            ++pad;
            ++have;
            group <<= 6;
        } else {
            int v = Value(c);
            if (v < 0 || pad) return -1;
            group = group << 6 | static_cast<uint32_t>(v);
            ++have;
        }
        if (have < 4) continue;
        int bytes = 3 - pad;
        if (n + static_cast<size_t>(bytes) > size) return -1;
        dst[n++] = static_cast<unsigned char>(group >> 16);
        if (bytes > 1) dst[n++] = static_cast<unsigned char>(group >> 8);
        if (bytes > 2) dst[n++] = static_cast<unsigned char>(group);
        ended = pad > 0;
        group = 0;
        have = 0;
        pad = 0;
    }
    if (have != 0 || n > 0x7fffffff) return -1;
    if (n < size) dst[n] = '\0';
    return static_cast<int>(n);
}
