// text_wrap / text_wrap_real: shorten a text for a list column to a byte
// width, ending it with dots, without splitting a character of the user's
// web character set. Width and dot count are clamped, so a caller's bad
// value never writes past the result buffer or asks for a negative copy.
#include <cstring>

#include "pages/page_charset.h"
#include "tarnwick_cgi.h"
#include "tarnwick_foundation.h"
#include "tarnwick_pages.h"
#include "tarnwick_personal.h"

namespace {

constexpr int kWidthMax = 255;
// Bit of Preference.lang_options that asks for shortened list texts.
constexpr int kWrapOption = 1;

}  // namespace

extern "C" const char *text_wrap_real(const char *text, int width, int dots) {
    static char buf[kWidthMax + 1];
    if (!text) text = "";
    if (width > kWidthMax) width = kWidthMax;
    if (width < 0) width = 0;
    if (strlen(text) <= static_cast<size_t>(width)) return text;
    if (dots > width) dots = width;
    if (dots < 0) dots = 0;
    // An unknown character set: keep every high byte with the next, which
    // never splits a double-byte character.
    int charset = tw::pages::WebCharset();
    int opt = charset == MLC_CS_NONE ? MLG_OPT_DBCS : MLG_CharsetValToOpt(charset);
    int n = MLG_Copy(buf, text, width - dots, opt);
    memset(buf + n, '.', static_cast<size_t>(dots));
    buf[n + dots] = '\0';
    return buf;
}

extern "C" const char *text_wrap(const char *text, int width, int dots) {
    if (!text || !*text) return lang_env(nullptr, "MSG8");
    if (Preference.lang_options & kWrapOption) return text_wrap_real(text, width, dots);
    return text;
}
