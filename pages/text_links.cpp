// Link detection of the reading view: at a colon, the word around it is
// matched against the scheme table (with case), the letters already
// written are taken back and the address becomes an anchor whose text is
// the rendered address. The href is made only of address bytes: marker
// bytes never go into it, and a mail address is percent-encoded where the
// compose page's query would otherwise read it differently.
#include <string>
#include <vector>

#include "pages/text_render.h"

namespace tw::pages {
namespace {

struct Scheme {
    std::string_view prefix;
    size_t letters;  // letters before the colon
};

// Tried in this order; the first match wins.
constexpr Scheme kSchemes[] = {
    {"http://", 4}, {"https://", 5}, {"gopher://", 6}, {"ftp://", 3},
    {"mailto:", 6}, {"telnet:", 6}, {"wais:", 4},     {"news:", 4},
};

constexpr std::string_view kMailto = "mailto:";
constexpr std::string_view kComposeHref = "/cgi-bin/genMail?adr=";
// Bytes before the colon that may hold the scheme's letters.
constexpr size_t kLookBack = 9;

bool IsDelimiter(char c) {
    switch (c) {
    case '\0': case '\t': case '\n': case '\r': case '"': case ' ': case '[': case ']':
    case '{': case '}': case '(': case ')': case '<': case '>': case '`': case '\'':
        return true;
    default:
        return false;
    }
}

bool IsAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An address stops where a byte of 0x7E or above directly follows a letter
// or digit that follows a byte of 0x7C or below: a double-byte character
// written right after an address is not part of it.
bool AddressStopsAt(std::string_view s, size_t k) {
    return k >= 2 && static_cast<unsigned char>(s[k]) >= 0x7E && IsAlnum(static_cast<unsigned char>(s[k - 1])) &&
           static_cast<unsigned char>(s[k - 2]) <= 0x7C;
}

// The mail address as a value of the compose page's "adr" parameter: the
// bytes a query gives a meaning of their own ("&", "#", "%", "+") are
// percent-encoded, so "a+b@x" arrives as written.
void AppendMailAddress(std::string &out, std::string_view address) {
    static const char kHex[] = "0123456789ABCDEF";
    for (char c : address) {
        if (c == '&' || c == '#' || c == '%' || c == '+') {
            out += '%';
            out += kHex[static_cast<unsigned char>(c) >> 4];
            out += kHex[static_cast<unsigned char>(c) & 15];
        } else {
            out += c;
        }
    }
}

}  // namespace

bool Renderer::TryLink() {
    const size_t colon = pos_;
    const size_t n = text_.size();
    if (colon + 1 >= n || IsDelimiter(text_[colon + 1])) return false;

    // The scratch copy: up to nine bytes before the colon (after any earlier
    // colon among them), then the word from the colon, marker bytes left
    // out; source[k] is the text index of scratch[k]. The word is copied
    // only as far as the address goes, so that a long word is read once.
    size_t from = colon >= kLookBack ? colon - kLookBack : 0;
    for (size_t k = colon; k > from; --k) {
        if (text_[k - 1] == ':') {
            from = k;
            break;
        }
    }
    std::string scratch;
    std::vector<size_t> source;
    auto append = [&](size_t k) {
        scratch += text_[k];
        source.push_back(k);
    };
    for (size_t k = from; k < colon; ++k)
        if (!IsMarker(text_[k])) append(k);
    const size_t scratch_colon = scratch.size();
    append(colon);
    // The longest prefix has two bytes after its colon.
    size_t k = colon + 1;
    for (; k < n && !IsDelimiter(text_[k]) && scratch.size() < scratch_colon + 3; ++k)
        if (!IsMarker(text_[k])) append(k);

    const Scheme *scheme = nullptr;
    for (const Scheme &s : kSchemes) {
        if (scratch_colon >= s.letters &&
            std::string_view(scratch).substr(scratch_colon - s.letters, s.prefix.size()) == s.prefix) {
            scheme = &s;
            break;
        }
    }
    if (!scheme) return false;
    const size_t start = scratch_colon - scheme->letters;
    const size_t prefix_end = start + scheme->prefix.size();

    // The address runs to the word's end, or stops before a double-byte
    // character; text_end is where it ends in the text.
    size_t address_end = scratch.size();
    for (size_t j = prefix_end; j < scratch.size(); ++j) {
        if (AddressStopsAt(scratch, j)) {
            address_end = j;
            break;
        }
    }
    size_t text_end = address_end < scratch.size() ? source[address_end] : k;
    if (address_end == scratch.size()) {
        for (; k < n && !IsDelimiter(text_[k]); ++k) {
            if (IsMarker(text_[k])) continue;
            append(k);
            if (AddressStopsAt(scratch, scratch.size() - 1)) {
                scratch.pop_back();
                source.pop_back();
                break;
            }
        }
        address_end = scratch.size();
        text_end = k;
    }

    // Take back what the scheme's letters (and markers among them) wrote.
    const size_t letters_at = source[start];
    const Mark &mark = marks_[letters_at % kMarks];
    if (mark.index != letters_at) return false;
    out_.resize(mark.out_len);
    in_escape_ = mark.in_escape;

    std::string_view address = std::string_view(scratch).substr(start, address_end - start);
    out_ += "<a href=\"";
    if (scheme->prefix == kMailto) {
        out_ += kComposeHref;
        AppendMailAddress(out_, address.substr(kMailto.size()));
    } else {
        out_ += address;
    }
    out_ += "\" target=\"new_win\">";

    // The link text is the rendered text from the scheme's first letter to
    // the address end (marker bytes among it stay and are rendered).
    pos_ = letters_at;
    while (pos_ < text_end) Character(false);
    out_ += "</a>";
    return true;
}

}  // namespace tw::pages
