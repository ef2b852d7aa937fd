// MSTR_*: bounded copies, ASCII case folding, comparisons, case-insensitive
// search and shell-pattern matching. Case rules are plain ASCII whatever the
// process locale, so results never depend on the environment.
#include <fnmatch.h>
#include <cstring>

#include "foundation/host/text.h"
#include "tarnwick_foundation.h"

extern "C" char *MSTR_Copy(char *dst, size_t size, const char *src) {
    tw::CopyText(dst, size, src);
    return dst;
}

extern "C" char *MSTR_NCopy(char *dst, size_t size, const char *src, size_t n) {
    if (!dst || size == 0) return dst;
    tw::CopyText(dst, size, src ? std::string_view(src, strnlen(src, n < size ? n : size)) : std::string_view());
    return dst;
}

extern "C" char *MSTR_ToLower(char *text, char *dst) {
    if (!text) return nullptr;
    if (!dst || dst == text) {
        tw::LowerAscii(text);
        return text;
    }
    size_t i = 0;
    for (; text[i]; ++i) dst[i] = tw::LowerAscii(text[i]);
    dst[i] = '\0';
    return dst;
}

// A null text compares as the empty text.
extern "C" int MSTR_Cmp(const char *a, const char *b) { return strcmp(a ? a : "", b ? b : ""); }

extern "C" int MSTR_CaseCmp(const char *a, const char *b) {
    const char *p = a ? a : "", *q = b ? b : "";
    while (*p && tw::LowerAscii(*p) == tw::LowerAscii(*q)) ++p, ++q;
    return static_cast<int>(static_cast<unsigned char>(tw::LowerAscii(*p))) -
           static_cast<int>(static_cast<unsigned char>(tw::LowerAscii(*q)));
}

extern "C" char *MSTR_LocStr(const char *haystack, const char *needle) {
    if (!haystack || !needle) return nullptr;
    size_t nlen = strlen(needle);
    for (const char *h = haystack;; ++h) {
        size_t i = 0;
        while (i < nlen && h[i] && tw::LowerAscii(h[i]) == tw::LowerAscii(needle[i])) ++i;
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
