// showmatch / showmatch2: the one-line snippet of a search hit on result
// pages. The line that holds the match is HTML-escaped with the match
// wrapped in a red font, and a window of the requested size is cut around
// the match. The escaped line is kept as a list of units (a character, an
// entity, a tag), and every cut falls between units, so a snippet never
// ends inside its own mark-up, an entity or a double-byte character.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick_cgi.h"
#include "tarnwick_pages.h"

namespace {

// The escaped line (before the window is cut) holds about this many bytes.
constexpr int kLineMax = 1000;
// Bytes cut off the end of the line's copy, whole units only.
constexpr size_t kTailCut = 4;
constexpr std::string_view kOpenTag = "<font color=red>";
constexpr std::string_view kCloseTag = "</font>";

class Snippet {
public:
    void Add(std::string_view unit) {
        starts_.push_back(text_.size());
        text_ += unit;
    }
    size_t size() const { return text_.size(); }
    const std::string &text() const { return text_; }
    // The first unit boundary at or after pos (size() at the end).
    size_t BoundaryUp(size_t pos) const {
        for (size_t s : starts_)
            if (s >= pos) return s;
        return text_.size();
    }
    // The last unit boundary at or before pos.
    size_t BoundaryDown(size_t pos) const {
        if (pos >= text_.size()) return text_.size();
        size_t best = 0;
        for (size_t s : starts_) {
            if (s > pos) break;
            best = s;
        }
        return best;
    }
    // Removes whole units from the end until at least n bytes are gone or
    // the next unit starts before floor.
    void CutTail(size_t n, size_t floor) {
        size_t removed = 0;
        while (removed < n && !starts_.empty() && starts_.back() >= floor) {
            removed += text_.size() - starts_.back();
            text_.resize(starts_.back());
            starts_.pop_back();
        }
    }

private:
    std::string text_;
    std::vector<size_t> starts_;
};

std::string_view Escaped(char c) {
    switch (c) {
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '&': return "&amp;";
    default: return {};
    }
}

// Length of the character at raw[p] under opt, not past limit.
size_t CharAt(const std::string &raw, size_t p, size_t limit, int opt) {
    int len = MLG_CharLen(raw.c_str() + p, opt);
    size_t n = len > 0 ? static_cast<size_t>(len) : 1;
    return p + n > limit ? limit - p : n;
}

// Adds raw[from, to) as units: an entity or a whole character each.
void AddText(Snippet &s, const std::string &raw, size_t from, size_t to, int opt) {
    for (size_t p = from; p < to;) {
        std::string_view esc = Escaped(raw[p]);
        size_t len = esc.empty() ? CharAt(raw, p, to, opt) : 1;
        s.Add(esc.empty() ? std::string_view(raw).substr(p, len) : esc);
        p += len;
    }
}

int Finish(char *out, std::string_view snippet) {
    memcpy(out, snippet.data(), snippet.size());
    out[snippet.size()] = '\0';
    return static_cast<int>(snippet.size());
}

}  // namespace

extern "C" int showmatch2(char *out, int out_size, const char *match, int match_len, const char *text_start,
                          const char *text_end, int charset) {
    if (!out || out_size < 1) return -1;
    out[0] = '\0';
    if (!match || !text_start || !text_end || match_len < 1 || match < text_start || match >= text_end ||
        match_len > text_end - match || out_size <= match_len)
        return -1;
    if (match_len >= kLineMax) return 0;
    const char *line = match;
    while (line > text_start && line[-1] != '\n') --line;
    if (*line == '\n') return 0;

    // The part of the line that can show: from the line start (or, on a long
    // line, from a character boundary out_size bytes before the match) to
    // the line's end, at most kLineMax bytes after the match.
    const char *line_end = match + match_len;
    while (line_end < text_end && *line_end != '\n' && line_end - match < kLineMax + match_len) ++line_end;
    std::string raw(line, static_cast<size_t>(line_end - line));
    const size_t m = static_cast<size_t>(match - line);
    const size_t m_end = m + static_cast<size_t>(match_len);
    size_t from = 0;
    while (m - from > static_cast<size_t>(out_size)) from += CharAt(raw, from, m, charset);

    Snippet s;
    AddText(s, raw, from, m, charset);
    const size_t open_at = s.size();
    s.Add(kOpenTag);
    AddText(s, raw, m, m_end, charset);
    s.Add(kCloseTag);
    const size_t close_end = s.size();
    const size_t limit = static_cast<size_t>(kLineMax - match_len);
    for (size_t p = m_end; p < raw.size() && s.size() < limit;) {
        size_t before = s.size();
        std::string_view esc = Escaped(raw[p]);
        size_t len = esc.empty() ? CharAt(raw, p, raw.size(), charset) : 1;
        s.Add(esc.empty() ? std::string_view(raw).substr(p, len) : esc);
        if (s.size() > limit) {
            s.CutTail(1, before);
            break;
        }
        p += len;
    }
    s.CutTail(kTailCut, close_end);

    // The window: the opening tag (out_size - match_len) / 2 bytes from its
    // left edge where the line allows, and never cutting the match's mark-up.
    const size_t width = static_cast<size_t>(out_size - 1);
    const size_t lead = static_cast<size_t>(out_size - match_len) / 2;
    size_t start = s.BoundaryUp(open_at >= lead ? open_at - lead : 0);
    size_t end = s.BoundaryDown(start + width);
    if (end < close_end) {
        start = s.BoundaryUp(close_end > width ? close_end - width : 0);
        if (start > open_at) {
            // The marked match alone is wider than the window: as much of it
            // as fits inside its tags, or without them when not one
            // character of it fits inside them.
            Snippet inner;
            AddText(inner, raw, m, m_end, charset);
            const size_t tags = kOpenTag.size() + kCloseTag.size();
            const size_t tagged = width > tags ? inner.BoundaryDown(width - tags) : 0;
            if (tagged == 0) return Finish(out, std::string_view(inner.text()).substr(0, inner.BoundaryDown(width)));
            std::string result(kOpenTag);
            result += inner.text().substr(0, tagged);
            result += kCloseTag;
            return Finish(out, result);
        }
        end = s.BoundaryDown(start + width);
    }
    return Finish(out, std::string_view(s.text()).substr(start, end - start));
}

extern "C" int showmatch(char *out, int out_size, const char *match, int match_len, const char *text_start,
                         const char *text_end) {
    return showmatch2(out, out_size, match, match_len, text_start, text_end, MLG_OPT_DBCS);
}
