// The text toolbox declared in text.h: bounded copies, duplicates, ASCII
// lower-casing and dotted IPv4 text.
#include "foundation/host/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tw {

namespace {

// The part of src before an embedded zero byte.
std::string_view BeforeNul(std::string_view src) {
    // An empty view can carry a null data pointer, which memchr must not be given, so it returns
    // before the search.
    if (src.empty()) return src;
    const void *nul = memchr(src.data(), '\0', src.size());
    return nul ? src.substr(0, static_cast<size_t>(static_cast<const char *>(nul) - src.data())) : src;
}

}  // namespace

bool CopyText(char *dst, size_t size, const char *src) {
    if (!dst || size == 0) return false;
    // strnlen reads at most size bytes, so src need not be terminated within reach; with size 4,
    // "abcd" gives n 4, does not fit and becomes "abc".
    size_t n = src ? strnlen(src, size) : 0;
    bool fits = n < size;
    if (!fits) n = size - 1;
    if (n) memcpy(dst, src, n);
    dst[n] = '\0';
    return fits;
}

bool CopyText(char *dst, size_t size, std::string_view src) {
    if (!dst || size == 0) return false;
    // Cutting at the zero byte first means "ab\0cd" copied into 8 bytes yields "ab" and reports
    // true.
    src = BeforeNul(src);
    bool fits = src.size() < size;
    size_t n = fits ? src.size() : size - 1;
    if (n) memcpy(dst, src.data(), n);
    dst[n] = '\0';
    return fits;
}

char *DupText(const char *text) { return text ? DupText(std::string_view(text)) : nullptr; }

char *DupText(std::string_view text) {
    text = BeforeNul(text);
    // The extra byte holds the terminator, so an empty text still gives a one-byte empty string.
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    if (!copy) return nullptr;
    if (!text.empty()) memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

void LowerAscii(char *text) {
    if (!text) return;
    for (; *text; ++text) *text = LowerAscii(*text);
}

bool LowerAsciiCopy(char *dst, size_t size, std::string_view src) {
    bool fits = CopyText(dst, size, src);
    // Runs even on a cut copy; for a null dst nothing was written and LowerAscii ignores the null.
    LowerAscii(dst);
    return fits;
}

void FormatIPv4(uint32_t net_order, char (&out)[kIPv4TextSize]) {
    unsigned char b[4];
    memcpy(b, &net_order, 4);
    snprintf(out, sizeof out, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

std::string DottedIPv4(uint32_t net_order) {
    char buf[kIPv4TextSize];
    FormatIPv4(net_order, buf);
    return buf;
}

bool HasDotDotComponent(std::string_view path) {
    while (!path.empty()) {
        size_t slash = path.find('/');
        // Components compare whole: "a/../b" and a lone ".." match, "a/..b" does not; with no
        // slash, substr takes the rest.
        if (path.substr(0, slash) == "..") return true;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return false;
}

}  // namespace tw
