// The message-text renderer behind show_text, in two stages: Renderer
// turns the text into its page form in memory (line starts, quote colours,
// reply quoting, character escapes, links), leaving the caller's marker
// bytes in place; WriteRendering translates the marker bytes into
// highlight and news-search mark-up while it writes. Internal to the page
// helpers.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace tw::pages {

// Marker bytes of a text (SHOW_MARK_* in tarnwick_pages.h).
inline constexpr char kHighlightOn = '\001';
inline constexpr char kTermOn = '\002';
inline constexpr char kTermOff = '\003';
inline constexpr char kHighlightOff = '\004';

inline bool IsMarker(char c) { return c >= kHighlightOn && c <= kHighlightOff; }

class Renderer {
public:
    // text must be terminated (text.data()[text.size()] == 0); char_opt is
    // the MLG_OPT_* scanning rule of its character set; ansi the bytes that
    // continue an escape sequence (null: none).
    Renderer(std::string_view text, int flags, int char_opt, const char *ansi, std::string &out);
    void Run();

private:
    // Output state before the rendering of one text byte: a link takes back
    // the scheme letters it finds already written.
    struct Mark {
        size_t index = static_cast<size_t>(-1);
        size_t out_len = 0;
        bool in_escape = false;
    };
    static constexpr size_t kMarks = 16;

    bool LineStart(bool at_lf);
    void ReadingLineStart(bool at_lf);
    bool ReplyLineStart(bool at_lf);
    bool KeepQuoteLine(size_t first) const;
    bool SignatureAt(size_t first) const;
    void Character(bool links);
    bool ScriptEscapes(size_t i);
    bool TrailByte(size_t i);
    bool TryLink();  // text_[pos_] is a colon; defined in text_links.cpp

    std::string_view text_;
    int flags_;
    int char_opt_;
    const char *ansi_;
    std::string &out_;
    size_t pos_ = 0;
    bool quote_open_ = false;
    bool in_escape_ = false;
    // Character boundaries of the double-byte scan: the last character
    // start found and the one after it.
    size_t char_start_ = 0;
    size_t char_next_ = 0;
    Mark marks_[kMarks];
};

// Where the marker bytes lead.
struct MarkSettings {
    const char *news_url;         // prefix of news-search links
    const char *term_color;       // colour of news-search terms
    const char *highlight_color;  // colour of highlighted stretches
};

// Writes a rendering to out, turning 0x01/0x04 into a highlight font and a
// 0x02 .. 0x03 term into a news-search link (a 0x02 without a later 0x03
// is dropped).
void WriteRendering(std::string_view rendering, FILE *out, const MarkSettings &marks);

}  // namespace tw::pages
