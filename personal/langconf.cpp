// The language table "etc/lang.conf" and the language-code suffixes: a code
// may carry "#<scheme>" and "_<option bits>"; the table gives each code its
// character sets, 8-bit flag, extra value and default option bits.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <strings.h>

#include "foundation/host/file_read.h"
#include "foundation/host/text.h"
#include "foundation/host/text_lines.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"

namespace {

// Takes "<mark><number>" out of language (in place) and reads the number;
// text after the number (another suffix) stays, so "en_4#3" and "en#3_4"
// both split.
int CutSuffix(char *language, char mark, int *out) {
    if (out) *out = 0;
    if (!language) return 0;
    char *p = strchr(language, mark);
    if (!p) return 0;
    char *end = nullptr;
    long v = strtol(p + 1, &end, 10);
    if (out) *out = static_cast<int>(v);
    if (*end == '#' || *end == '_')
        memmove(p, end, strlen(end) + 1);
    else
        *p = '\0';
    return 1;
}

// The bare code of a language text: up to the first "#" or "_".
std::string_view BareCode(std::string_view s) {
    size_t cut = s.find_first_of("#_");
    return cut == std::string_view::npos ? s : s.substr(0, cut);
}

bool SameCode(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A language table up to this size is read without the file cache.
constexpr size_t kSmallTable = 8192;

struct LangLine {
    std::string_view code, enc, web;
    int is8bit = 0, extra = 0, options = 0;
};

// Splits one tab-separated table line; true when at least four fields exist.
bool ParseLangLine(std::string_view line, LangLine &out) {
    std::string_view fields[6];
    int n = 0;
    while (n < 6) {
        size_t tab = line.find('\t');
        fields[n++] = line.substr(0, tab);
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
    if (n < 4 || fields[0].empty()) return false;
    auto num = [](std::string_view f) {
        char buf[24];
        tw::CopyText(buf, sizeof buf, f);
        return static_cast<int>(strtol(buf, nullptr, 10));
    };
    out.code = fields[0];
    out.enc = fields[1];
    out.web = fields[2];
    out.is8bit = num(fields[3]);
    out.extra = n > 4 ? num(fields[4]) : 0;
    out.options = n > 5 ? num(fields[5]) : 0;
    return true;
}

}  // namespace

extern "C" {

int lang_scheme(char *language, int *scheme) { return CutSuffix(language, '#', scheme); }

int lang_options(char *language, int *options) { return CutSuffix(language, '_', options); }

int langconf_get(char *language, char *charset_enc, char *charset_web, int *charset_8bit, int *lang_extra,
                 int *options) {
    if (charset_enc) charset_enc[0] = '\0';
    if (charset_web) charset_web[0] = '\0';
    if (lang_extra) *lang_extra = 0;
    if (!language) return 0;

    // Every page request looks its language up here once, so the table is
    // read straight into a buffer on the stack (no heap, fewer calls than
    // the file cache); only a table too large for it goes through the cache.
    char path[TW_PATH_MAX];
    char small[kSmallTable];
    char *text = small;
    int len = 0;
    if (TW_Path(path, sizeof path, tw::layout::kLangConf) < 0) return 0;
    ssize_t got = tw::ReadSmallFile(path, small, sizeof small);
    if (got >= 0)
        len = static_cast<int>(got);
    else if (errno != EFBIG || MSHM_FileRead(path, &text, &len, 1) != 0 || !text)
        return 0;
    if (len <= 0) return 0;

    std::string_view want = BareCode(language);
    std::string_view rest(text, static_cast<size_t>(len));
    while (!rest.empty()) {
        std::string_view line = tw::WithoutCR(tw::NextLine(rest));
        LangLine row;
        if (!ParseLangLine(line, row) || !SameCode(BareCode(row.code), want)) continue;
        if (charset_enc) tw::CopyText(charset_enc, 32, row.enc);
        if (charset_web) tw::CopyText(charset_web, 32, row.web);
        if (charset_8bit) *charset_8bit = row.is8bit;
        if (lang_extra) *lang_extra = row.extra;
        if (options) *options = row.options;
        return 1;
    }

    // A table without this language: fall back to the configured defaults.
    if (GINI) {
        tw::CopyText(language, 16, BareCode(GINI->DEFAULT_LANGUAGE));
        if (charset_enc) tw::CopyText(charset_enc, 32, GINI->DEFAULT_CHARSET_ENC);
        if (charset_web) tw::CopyText(charset_web, 32, GINI->DEFAULT_CHARSET_WEB);
        if (charset_8bit) *charset_8bit = GINI->DEFAULT_CHARSET_IS8BIT;
    }
    return 0;
}

}  // extern "C"
