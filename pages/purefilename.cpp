// purename: the bare file name of a URL or path, for saving a fetched page
// or an attachment under a name of its own. The name is what follows the
// last "/" or backslash; a query makes it "<name>.html". Double-byte
// characters of the web character set are kept whole, so a second byte
// that happens to be "/" or "\" inside one does not cut the name, while a
// low byte after a high one still does. Control bytes become "_", and a
// name of "." or ".." is not a file name: it gives "index.html".
#include <cstring>
#include <string_view>

#include "pages/name_rules.h"
#include "pages/page_charset.h"
#include "tarnwick_cgi.h"
#include "tarnwick_pages.h"

namespace {

// A file name holds at most 255 bytes.
constexpr size_t kNameMax = 255;
constexpr std::string_view kQuerySuffix = ".html";
constexpr char kIndexName[] = "index.html";

bool SjisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool AnyLead(unsigned char c) { return c >= 0x81; }

// Copies the name bytes [p, end) into out (control bytes as "_"), whole
// characters only, at most max bytes; the count written.
size_t CopyName(const unsigned char *p, const unsigned char *end, bool (*lead)(unsigned char), char *out,
                size_t max) {
    size_t n = 0;
    while (p < end) {
        size_t len = p + 1 < end && tw::pages::DoubleByteAt(p, lead) ? 2 : 1;
        if (n + len > max) break;
        for (size_t k = 0; k < len; ++k) out[n + k] = p[k] < 0x20 || p[k] == 0x7F ? '_' : static_cast<char>(p[k]);
        n += len;
        p += len;
    }
    return n;
}

}  // namespace

extern "C" const char *purename(const char *url) {
    static char buf[kNameMax + 1];
    buf[0] = '\0';
    if (!url || !*url) return buf;
    bool (*lead)(unsigned char) = tw::pages::WebCharset() == MLC_CS_SJIS ? SjisLead : AnyLead;

    const unsigned char *text = reinterpret_cast<const unsigned char *>(url);
    const unsigned char *name = text;
    const unsigned char *query = nullptr;
    for (const unsigned char *p = text; *p;) {
        if (tw::pages::DoubleByteAt(p, lead)) {
            p += 2;
            continue;
        }
        if (*p == '/' || *p == '\\') name = p + 1;
        if (*p == '?') query = p;
        ++p;
    }
    if (query) {
        size_t n = name > query ? 0 : CopyName(name, query, lead, buf, kNameMax - kQuerySuffix.size());
        memcpy(buf + n, kQuerySuffix.data(), kQuerySuffix.size());
        buf[n + kQuerySuffix.size()] = '\0';
        return buf;
    }
    size_t n = CopyName(name, name + strlen(reinterpret_cast<const char *>(name)), lead, buf, kNameMax);
    buf[n] = '\0';
    if (n == 0 || strcmp(buf, ".") == 0 || strcmp(buf, "..") == 0) strcpy(buf, kIndexName);
    return buf;
}
