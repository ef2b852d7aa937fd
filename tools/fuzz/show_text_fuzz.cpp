// libFuzzer target: arbitrary message text through show_text, in every
// combination of its flags and in four page character sets.
//
// The page must never receive mark-up from the text: every "<" of the
// output has to open one of the renderer's own tags, an href may hold no
// quote, angle bracket or marker byte, and a news-search link holds only
// percent-encoded text. With the script flag (0x20) in UTF-8 and
// single-byte sets, every apostrophe must stand behind an odd run of
// backslashes, so a script string cannot be ended from the text.
//
// Input: byte 0 the flags (low six bits), byte 1 the character set, the
// rest the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

#include "tarnwick_foundation.h"
#include "tarnwick_pages.h"
#include "tarnwick_personal.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

const char *const kCharsets[] = {"utf-8", "iso-8859-1", "big5", "shift_jis"};

std::string RunOnce(const std::string &text, int flags) {
    fuzz::ClearStdout();
    show_text(text.c_str(), flags);
    return fuzz::Printed();
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Length of the renderer's own tag at the start of s, 0 when it is not one.
size_t OwnTag(std::string_view s) {
    static const std::string_view kFixed[] = {
        "<br>", "</font>", "</a>", "<font color=#707070>", "<font color=#600000>", "<font color=#000060>",
        "<font color=\"darkgreen\">", "<font color=\"red\">",
    };
    for (std::string_view t : kFixed)
        if (StartsWith(s, t)) return t.size();
    constexpr std::string_view kHref = "<a href=\"";
    if (!StartsWith(s, kHref)) return 0;
    size_t close = s.find('"', kHref.size());
    if (close == std::string_view::npos) return 0;
    std::string_view value = s.substr(kHref.size(), close - kHref.size());
    for (char c : value)
        if (c == '<' || c == '>' || (c >= 1 && c <= 4)) return 0;
    std::string_view rest = s.substr(close);
    constexpr std::string_view kLinkEnd = "\" target=\"new_win\">";
    if (StartsWith(rest, kLinkEnd)) return close + kLinkEnd.size();
    // A news-search link: the address, then percent-encoded text only.
    constexpr std::string_view kNews = TW_NEWS_SEARCH_URL_DEFAULT;
    if (!StartsWith(value, kNews) || !StartsWith(rest, "\">")) return 0;
    for (char c : value.substr(kNews.size()))
        if (!isalnum(static_cast<unsigned char>(c)) && !strchr("%-_.~", c)) return 0;
    return close + 2;
}

void Check(const std::string &out, int flags, const char *charset) {
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '<') continue;
        size_t len = OwnTag(std::string_view(out).substr(i));
        if (len == 0) {
            fprintf(stderr, "foreign '<' at %zu (flags 0x%x): %.80s\n", i, flags, out.c_str() + i);
            abort();
        }
        i += len - 1;
    }
    const bool single_byte_backslash = strcmp(charset, "utf-8") == 0 || strcmp(charset, "iso-8859-1") == 0;
    if (!(flags & SHOW_TEXT_SCRIPT) || !single_byte_backslash) return;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '\'') continue;
        size_t run = 0;
        while (run < i && out[i - 1 - run] == '\\') ++run;
        if (run % 2 == 0) {
            fprintf(stderr, "bare apostrophe at %zu (flags 0x%x)\n", i, flags);
            abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Root();
    if (size < 2) return 0;
    const int flags = data[0] & 0x3F;
    const char *charset = kCharsets[data[1] % (sizeof kCharsets / sizeof kCharsets[0])];
    snprintf(Preference.charset_web, sizeof Preference.charset_web, "%s", charset);
    std::string text(reinterpret_cast<const char *>(data) + 2, size - 2);
    Check(RunOnce(text, flags), flags, charset);
    return 0;
}
