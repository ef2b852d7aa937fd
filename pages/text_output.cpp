// The second stage of show_text: writes a rendering to the page, turning
// the caller's marker bytes into mark-up. 0x01 .. 0x04 is a highlighted
// stretch; 0x02 .. 0x03 a link to a news search for the term between them,
// the term percent-encoded into the link. Markers that do not pair up as
// described are written as they are, except a 0x02 with no 0x03 after it,
// which is dropped.
#include <cstdlib>
#include <string>

#include "pages/text_render.h"
#include "tarnwick_cgi.h"

namespace tw::pages {

void WriteRendering(std::string_view r, FILE *out, const MarkSettings &marks) {
    const size_t last_term_off = r.rfind(kTermOff);
    bool highlight = false;
    bool term = false;
    size_t run = 0;  // start of the bytes not yet written
    auto flush = [&](size_t end) {
        if (end > run) fwrite(r.data() + run, 1, end - run, out);
        run = end + 1;
    };
    for (size_t i = 0; i < r.size(); ++i) {
        const char c = r[i];
        if (c == kHighlightOn && !highlight) {
            flush(i);
            fprintf(out, "<font color=\"%s\">", marks.highlight_color);
            highlight = true;
        } else if (c == kHighlightOff && highlight) {
            flush(i);
            fputs("</font>", out);
            highlight = false;
        } else if (c == kTermOn && !term) {
            flush(i);
            if (last_term_off == std::string_view::npos || last_term_off < i) continue;
            const size_t end = r.find(kTermOff, i + 1);
            char *query = MCGI_URIEscapeStr(std::string(r.substr(i + 1, end - i - 1)).c_str());
            if (!query) continue;
            fprintf(out, "<a href=\"%s%s\"><font color=\"%s\">", marks.news_url, query, marks.term_color);
            free(query);
            term = true;
        } else if (c == kTermOff && term) {
            flush(i);
            fputs("</font></a>", out);
            term = false;
        }
    }
    flush(r.size());
}

}  // namespace tw::pages
