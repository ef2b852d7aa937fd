// MSTR_*: bounded copies, ASCII case folding, comparisons, case-insensitive
// search and shell-pattern matching. Case rules are plain ASCII whatever the
// process locale, so results never depend on the environment.
#include <fnmatch.h>
#include <cstring>

#include "tarnwick_foundation.h"

namespace {

inline unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

}  // namespace

extern "C" char *MSTR_Copy(char *dst, size_t size, const char *src) {
    return MSTR_NCopy(dst, size, src, static_cast<size_t>(-1));
}

extern "C" char *MSTR_NCopy(char *dst, size_t size, const char *src, size_t n) {
    if (!dst || size == 0) return dst;
    size_t len = src ? strnlen(src, n < size - 1 ? n : size - 1) : 0;
    if (len) memcpy(dst, src, len);
    dst[len] = '\0';
    return dst;
}

extern "C" char *MSTR_ToLower(char *text, char *dst) {
    if (!text) return nullptr;
    char *out = dst ? dst : text;
    size_t i = 0;
    for (; text[i]; ++i) out[i] = static_cast<char>(Lower(static_cast<unsigned char>(text[i])));
    out[i] = '\0';
    return out;
}

// A null text compares as the empty text.
extern "C" int MSTR_Cmp(const char *a, const char *b) { return strcmp(a ? a : "", b ? b : ""); }

extern "C" int MSTR_CaseCmp(const char *a, const char *b) {
    auto p = reinterpret_cast<const unsigned char *>(a ? a : "");
    auto q = reinterpret_cast<const unsigned char *>(b ? b : "");
    while (*p && Lower(*p) == Lower(*q)) ++p, ++q;
    return static_cast<int>(Lower(*p)) - static_cast<int>(Lower(*q));
}

extern "C" char *MSTR_LocStr(const char *haystack, const char *needle) {
    if (!haystack || !needle) return nullptr;
    size_t nlen = strlen(needle);
    for (const char *h = haystack;; ++h) {
        size_t i = 0;
        while (i < nlen && h[i] && Lower(static_cast<unsigned char>(h[i])) == Lower(static_cast<unsigned char>(needle[i])))
            ++i;
        if (i == nlen) return const_cast<char *>(h);
        if (!*h) return nullptr;
    }
}

// "*", "?", "[...]" (with ranges and "!" or "^" negation) and "\" escapes;
// "*" also matches "/" and leading dots. Flag 1 ignores letter case.
extern "C" int MSTR_fnmatch(const char *pattern, const char *string, int flags) {
    if (!pattern || !string) return FNM_NOMATCH;
    return fnmatch(pattern, string, (flags & 1) ? FNM_CASEFOLD : 0) == 0 ? 0 : FNM_NOMATCH;
}
