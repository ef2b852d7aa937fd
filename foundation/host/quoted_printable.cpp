// In-place text decoders: MTX_QPDec (quoted-printable) and MTX_Dos2Unix
// (CR LF line ends to LF). Both only shorten the text.

#include "tarnwick_foundation.h"

namespace {

int Hex(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int Length(size_t n) { return n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n); }

}  // namespace

// "=XX" (hex digits of either case) becomes the byte; "=" at a line end,
// after optional blanks, is a soft line break and goes with the line end
// (LF or CR LF). Any other "=" is kept as it stands. Returns the new length.
extern "C" int MTX_QPDec(char *text) {
    if (!text) return -1;
    auto s = reinterpret_cast<unsigned char *>(text);
    size_t r = 0, w = 0;
    while (s[r]) {
        if (s[r] != '=') {
            s[w++] = s[r++];
            continue;
        }
        int hi = Hex(s[r + 1]);
        int lo = hi >= 0 ? Hex(s[r + 2]) : -1;
        if (lo >= 0) {
            s[w++] = static_cast<unsigned char>(hi << 4 | lo);
            r += 3;
            continue;
        }
        size_t e = r + 1;
        while (s[e] == ' ' || s[e] == '\t') ++e;
        if (s[e] == '\n') {
            r = e + 1;
        } else if (s[e] == '\r' && s[e + 1] == '\n') {
            r = e + 2;
        } else if (s[e] == '\0') {
            r = e;  // soft break at the very end
        } else {
            s[w++] = s[r++];
        }
    }
    s[w] = '\0';
    return Length(w);
}

extern "C" int MTX_Dos2Unix(char *text) {
    if (!text) return -1;
    size_t r = 0, w = 0;
    for (; text[r]; ++r) {
        if (text[r] == '\r' && text[r + 1] == '\n') continue;
        text[w++] = text[r];
    }
    text[w] = '\0';
    return Length(w);
}
