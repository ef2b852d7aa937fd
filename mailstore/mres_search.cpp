// Searching marks by label name, and the text comparison it uses: both
// texts are converted to UTF-8 (into 4,096-byte buffers, always
// terminated) and compared whole or searched, with or without case.
#include "tag_format.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "foundation/host/text.h"
#include "tarnwick_cgi.h"

namespace {

constexpr size_t kTextBuf = 4096;
constexpr int kIgnoreCase = 1;
constexpr int kWhole = 2;

}  // namespace

extern "C" int s_ConvertUTF8(char *buf, size_t size, const char *text, int charset) {
    if (!buf || size == 0) return 2;
    buf[0] = '\0';
    if (!text) return 2;
    int len = 0;
    if (MLC_UText2Unicode(text, buf, size, charset, &len) == 1) {
        char *utf8 = Uni2Unicode(buf, len);
        buf[0] = '\0';
        if (!utf8) return 2;
        tw::CopyText(buf, size, utf8);
        free(utf8);
        return 0;
    }
    buf[0] = '\0';
    char *utf8 = MLC_Text2UTF8(text, charset);
    if (!utf8) return 2;
    tw::CopyText(buf, size, utf8);
    if (utf8 != text) free(utf8);
    return 0;
}

extern "C" int s_TextCompare(const char *query, int query_charset, const char *text, int text_charset, int mode) {
    if (!query) return (!text || !(mode & kWhole)) ? 0 : 2;
    if (!text) return 1;
    char q[kTextBuf], t[kTextBuf];
    s_ConvertUTF8(q, sizeof q, query, query_charset);
    s_ConvertUTF8(t, sizeof t, text, text_charset);
    if ((mode & kWhole) && (mode & kIgnoreCase)) return strcasecmp(t, q);
    if (mode & kWhole) return strcmp(t, q);
    if (mode & kIgnoreCase) return MLG_LocStrCase(t, q, 2) ? 0 : 1;
    return MLG_LocStr(t, q, 2) ? 0 : 1;
}

extern "C" int MRES_Search(const char *user, const char *query, uint32_t type, int query_charset, int mode,
                           MRES_RESULT **results, int *count) {
    if (!results || !count) return MTAG_EARG;
    *results = nullptr;
    *count = 0;
    MTAG_HANDLE h;
    int rc = MRES_Open(&h, user, MTAG_MODE_READ, MTAG_MODE_READ);
    if (rc != MTAG_OK) {
        MRES_Close(&h);
        return rc;
    }
    // Labels whose name does not match go (the last one takes the place and
    // is looked at next).
    std::vector<MTAG_LABEL> labels(h.items, h.items + h.item_count);
    for (size_t i = 0; i < labels.size();) {
        const MTAG_LABEL &l = labels[i];
        char name[MTAG_RES_SIZE];
        tw::CopyText(name, std::string_view(l.name, strnlen(l.name, mtag::kNameMax)));
        if (s_TextCompare(query, query_charset, name, static_cast<int>(l.charset), mode) != 0) {
            labels[i] = labels.back();
            labels.pop_back();
        } else {
            ++i;
        }
    }
    // Marks of the type that name a remaining label, each with that label's
    // position in place of its ID; the others go the same way.
    std::vector<MTAG_MAP> marks(h.maps, h.maps + h.map_count);
    for (size_t i = 0; i < marks.size();) {
        size_t at = labels.size();
        if (marks[i].type == type)
            for (size_t k = 0; k < labels.size() && at == labels.size(); ++k)
                if (labels[k].id == marks[i].tag) at = k;
        if (at < labels.size()) {
            marks[i].tag = static_cast<uint32_t>(at);
            ++i;
        } else {
            marks[i] = marks.back();
            marks.pop_back();
        }
    }
    if (!marks.empty()) {
        auto *out = static_cast<MRES_RESULT *>(malloc(marks.size() * sizeof(MRES_RESULT)));
        if (!out) {
            rc = MTAG_ENOMEM;
        } else {
            for (size_t i = 0; i < marks.size(); ++i) {
                memcpy(out[i].res, marks[i].res, sizeof out[i].res);
                out[i].label = labels[marks[i].tag];
            }
            *results = out;
            *count = static_cast<int>(marks.size());
        }
    }
    MRES_Close(&h);
    return rc;
}
