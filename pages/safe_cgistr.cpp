// safe_cgistr: a copy of a user text that can stand in a URL value or a
// file name. The bytes that have a meaning in URLs, paths and mark-up become
// "_", as do control bytes; numeric character references (the form in
// which browsers send characters outside the page's character set) stay
// whole; double-byte characters stay whole.
#include <cstring>

#include "pages/name_rules.h"
#include "tarnwick_pages.h"

namespace {

constexpr size_t kResultMax = 511;

bool Replaced(unsigned char c) {
    return c < 0x20 || c == 0x7F || strchr("+<>%\"\\/?&' #", c) != nullptr;
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(unsigned char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Length of the numeric character reference at p ("&#" digits ";" or
// "&#x" hex digits ";"), 0 when there is none.
size_t CharReference(const unsigned char *p) {
    if (p[0] != '&' || p[1] != '#') return 0;
    size_t k = 2;
    bool hex = p[k] == 'x' || p[k] == 'X';
    if (hex) ++k;
    size_t digits = k;
    while (hex ? IsHexDigit(p[k]) : IsDigit(p[k])) ++k;
    return k > digits && p[k] == ';' ? k + 1 : 0;
}

// "." and ".." would name a directory rather than a file.
void NoDotName(char *name) {
    if (strcmp(name, ".") == 0)
        strcpy(name, "_");
    else if (strcmp(name, "..") == 0)
        strcpy(name, "__");
}

}  // namespace

extern "C" char *safe_cgistr(const char *text) {
    static char buf[kResultMax + 1];
    size_t n = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : "");
    while (*p) {
        size_t len = CharReference(p);
        if (!len) len = tw::pages::DoubleByteAt(p) ? 2 : 1;
        if (n + len > kResultMax) break;
        if (len == 1 && Replaced(*p))
            buf[n] = '_';
        else
            memcpy(buf + n, p, len);
        n += len;
        p += len;
    }
    buf[n] = '\0';
    NoDotName(buf);
    return buf;
}
