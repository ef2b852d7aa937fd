// show_text and its process-wide settings: the size switch, the filter,
// the escape-sequence bytes, the two marker colours and the news-search
// address (the NEWS_SEARCH_URL key of etc/roduva.conf, read when a term
// link is written). The rendering itself is text_render.cpp,
// text_links.cpp and text_output.cpp.
#include <climits>
#include <cstring>
#include <string>

#include "foundation/storage_layout.h"
#include "pages/page_charset.h"
#include "pages/text_render.h"
#include "tarnwick_cgi.h"
#include "tarnwick_foundation.h"
#include "tarnwick_pages.h"

extern "C" {
int IMODE_remainder_show_size = 10485760;
SHOW_FILTER_FUNC show_filter = nullptr;
const char *str_ansicode = "[0123456789;,";
}

namespace {

constexpr char kDefaultTermColor[] = "red";
constexpr char kDefaultHighlightColor[] = "darkgreen";

const char *g_term_color = kDefaultTermColor;
const char *g_highlight_color = kDefaultHighlightColor;

// The configured news-search address, else the built-in one.
std::string NewsSearchUrl() {
    char conf[TW_PATH_MAX];
    if (TW_Path(conf, sizeof conf, tw::layout::kSiteConf) > 0) {
        const char *value = file_env(conf, TW_NEWS_SEARCH_URL_KEY);
        if (value && *value) return value;
    }
    return TW_NEWS_SEARCH_URL_DEFAULT;
}

}  // namespace

extern "C" void mark_init(void) {
    g_term_color = kDefaultTermColor;
    g_highlight_color = kDefaultHighlightColor;
}

extern "C" void mark_setup(const char *term_color, const char *highlight_color) {
    g_term_color = term_color ? term_color : kDefaultTermColor;
    g_highlight_color = highlight_color ? highlight_color : kDefaultHighlightColor;
}

extern "C" void show_text(const char *text, int flags) { show_text_to(stdout, text, flags); }

extern "C" void show_text_to(FILE *out, const char *text, int flags) {
    if (!out || !text || IMODE_remainder_show_size == 0) return;
    if (show_filter) {
        size_t len = strlen(text);
        text = show_filter(text, len > INT_MAX ? INT_MAX : static_cast<int>(len), 0);
        if (!text) return;
    }
    if (!*text) return;
    std::string rendering;
    const int opt = MLG_CharsetValToOpt(tw::pages::WebCharset());
    tw::pages::Renderer(text, flags, opt, str_ansicode, rendering).Run();
    std::string news_url;
    if (rendering.find(tw::pages::kTermOn) != std::string::npos) news_url = NewsSearchUrl();
    tw::pages::WriteRendering(rendering, out, {news_url.c_str(), g_term_color, g_highlight_color});
}
