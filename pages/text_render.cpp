// The first stage of show_text: the walk over a message text that writes
// its page form into memory. It owns the line-start rules of the three
// manners (reading view with coloured quote lines, reply quote with the
// signature cut and the quote filter, plain), the character rules (blank
// runs, entities, the script escapes, terminal escape sequences) and the
// bookkeeping a link needs to take back letters already written. The link
// detection itself is in text_links.cpp.
#include <cstring>

#include "pages/text_render.h"
#include "tarnwick_cgi.h"
#include "tarnwick_pages.h"

namespace tw::pages {
namespace {

// Lines with this many leading quote marks are looked at more closely by
// the reply-quote filter; lines with more are dropped.
constexpr int kQuoteLimit = 256;

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

Renderer::Renderer(std::string_view text, int flags, int char_opt, const char *ansi, std::string &out)
    : text_(text), flags_(flags), char_opt_(char_opt), ansi_(ansi), out_(out) {}

void Renderer::Run() {
    const size_t n = text_.size();
    pos_ = 0;
    bool go_on = n > 0;
    if (go_on && text_[0] != '\r') go_on = LineStart(false);
    while (go_on && pos_ < n) {
        char c = text_[pos_];
        if (c == '\r')
            ++pos_;
        else if (c == '\n')
            go_on = LineStart(true);
        else
            Character(true);
    }
    if (quote_open_) {
        out_ += "</font>\n";
        quote_open_ = false;
    }
}

// Runs the line-start rules for the line that begins at pos_ (the text's
// first byte) or after the line feed at pos_. False when rendering stops.
bool Renderer::LineStart(bool at_lf) {
    if (flags_ & SHOW_TEXT_READ) {
        ReadingLineStart(at_lf);
        return true;
    }
    if (flags_ & SHOW_TEXT_REPLY) return ReplyLineStart(at_lf);
    if (at_lf) {
        out_ += '\n';
        ++pos_;
    }
    return true;
}

void Renderer::ReadingLineStart(bool at_lf) {
    out_ += quote_open_ ? "<br></font>" : "<br>";
    quote_open_ = false;
    const size_t first = at_lf ? pos_ + 1 : pos_;
    std::string_view line = text_.substr(first);
    const char *open = nullptr;
    size_t skip = 1;
    if (StartsWith(line, ">")) {
        open = "\n<font color=#707070>&gt;";
    } else if (StartsWith(line, ":")) {
        open = "\n<font color=#707070>:";
    } else if (StartsWith(line, "\xA1\xB0")) {
        open = "\n<font color=#600000>\xA1\xB0";  // the Big5 reference mark
        skip = 2;
    } else if (StartsWith(line, "=")) {
        open = "\n<font color=#000060>=";
    }
    if (open) {
        out_ += open;
        quote_open_ = true;
        pos_ = first + skip;
        return;
    }
    if (at_lf) out_ += '\n';
    pos_ = first;
}

bool Renderer::ReplyLineStart(bool at_lf) {
    const size_t n = text_.size();
    for (;;) {
        const size_t first = at_lf ? pos_ + 1 : pos_;
        if (SignatureAt(first)) return false;
        if (!KeepQuoteLine(first)) {
            size_t lf = text_.find('\n', first);
            if (lf == std::string_view::npos) return false;
            pos_ = lf;
            at_lf = true;
            continue;
        }
        if (at_lf) {
            out_ += '\n';
            if (first == n) {
                pos_ = n;
                return false;
            }
        }
        out_ += "> ";
        pos_ = first;
        return true;
    }
}

// The signature separator: a line of exactly "--". Carriage returns are
// dropped everywhere else, so a "--" line ended by CR LF counts too.
bool Renderer::SignatureAt(size_t first) const {
    std::string_view line = text_.substr(first);
    return StartsWith(line, "--\n") || StartsWith(line, "--\r\n");
}

// The reply-quote filter: lines quoted deeper than the limit go, and at the
// limit so do the quoting headers of the two common forms.
bool Renderer::KeepQuoteLine(size_t first) const {
    const size_t n = text_.size();
    size_t k = first;
    int marks = 0;
    while (k < n && (text_[k] == '>' || text_[k] == ':')) {
        if (++marks > kQuoteLimit) return false;
        ++k;
        if (k < n && text_[k] == ' ') ++k;
    }
    while (k < n && (text_[k] == ' ' || text_[k] == '\t')) ++k;
    if (marks < kQuoteLimit) return true;
    size_t lf = text_.find('\n', k);
    std::string_view rest = text_.substr(k, lf == std::string_view::npos ? n - k : lf + 1 - k);
    if (StartsWith(rest, "\xA1\xB0 ") || StartsWith(rest, "==>")) return false;
    return rest.find("\x29\x20\xB4\xA3\xA8\xEC\x3A\x0A") == std::string_view::npos;
}

// Renders text_[pos_] (a byte other than CR and LF) and moves past it.
void Renderer::Character(bool links) {
    const size_t i = pos_;
    const unsigned char c = static_cast<unsigned char>(text_[i]);
    Mark &m = marks_[i % kMarks];
    m.index = i;
    m.out_len = out_.size();
    m.in_escape = in_escape_;
    ++pos_;

    const bool amp = flags_ & SHOW_TEXT_AMP;
    if (c == ' ' && !(flags_ & SHOW_TEXT_SPACES)) {
        out_ += ' ';
        while (pos_ < text_.size() && text_[pos_] == ' ') {
            out_ += "&nbsp;";
            ++pos_;
        }
    } else if (c == '"') {
        out_ += amp ? "&amp;quot;" : "&quot;";
    } else if ((c == '\\' || c == '\'') && (flags_ & SHOW_TEXT_SCRIPT) && ScriptEscapes(i)) {
        out_ += '\\';
        out_ += static_cast<char>(c);
    } else if (c == '<') {
        out_ += amp ? "&amp;lt;" : "&lt;";
    } else if (c == '>') {
        out_ += amp ? "&amp;gt;" : "&gt;";
    } else if (c == ':' && (flags_ & SHOW_TEXT_READ)) {
        // Inside a link's own text a colon is only written.
        pos_ = i;
        if (!links || !TryLink()) {
            out_ += ':';
            pos_ = i + 1;
        }
    } else if (c == 0x1B) {
        in_escape_ = true;
    } else if (in_escape_) {
        in_escape_ = ansi_ && strchr(ansi_, c) != nullptr;
    } else {
        out_ += static_cast<char>(c);
    }
}

// Whether the script escape applies to the apostrophe or backslash at i.
// An apostrophe is always escaped: no character set has it as the second
// byte of a character. A backslash is left alone only when it is the
// second byte of a double-byte character; in UTF-8 and single-byte sets it
// is always a character of its own.
bool Renderer::ScriptEscapes(size_t i) {
    if (text_[i] == '\'') return true;
    if (char_opt_ != MLG_OPT_DBCS && char_opt_ != MLG_OPT_SJIS) return true;
    return !TrailByte(i);
}

// True when the byte at i is a following byte of a double-byte character,
// scanning character by character from the start of its line. The scan
// goes forward with the rendering, so each byte is looked at about once.
bool Renderer::TrailByte(size_t i) {
    if (i < char_start_) {
        size_t lf = i == 0 ? std::string_view::npos : text_.rfind('\n', i - 1);
        char_start_ = char_next_ = lf == std::string_view::npos ? 0 : lf + 1;
    }
    while (char_next_ <= i) {
        char_start_ = char_next_;
        int len = MLG_CharLen(text_.data() + char_start_, char_opt_);
        char_next_ = char_start_ + (len > 0 ? static_cast<size_t>(len) : 1);
    }
    return i > char_start_;
}

}  // namespace tw::pages
