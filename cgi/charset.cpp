// Character sets: the numbering of character sets and their names, the
// scanning rules that keep multi-byte characters whole (bounded copies,
// searches, position tests), conversions through the C library's iconv,
// Japanese kana widening, numeric character references, and the page
// text converter str_convert.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <string>
#include <string_view>
#include <strings.h>

#include "cgi/oml_internal.h"
#include "foundation/host/text.h"
#include "tarnwick_cgi.h"
#include "tarnwick_foundation.h"

namespace {

// Maps charset values to page and iconv names (kCharsets, with kAliases accepted on input) and to
// a scanning option. CharLen measures one character under that option, and the copy, search and
// position functions all step by it, so no multi-byte character is split. Every conversion goes
// through Convert: strict for the MLC_ text converters and the UTF-16 paths, lenient for kana
// widening, JIS output and the template filter. str_convert shares one static buffer across all
// its calls.
struct CharsetName {
    int value;
    const char *web;    // name used on pages and in mail
    const char *iconv;  // name given to iconv
};

// Looked up by value, taking the first match, and by web name without regard to case. The iconv
// column can differ from the web name, as gb2312 is converted as GBK.
constexpr CharsetName kCharsets[] = {
    {MLC_CS_BIG5, "big5", "BIG5"},
    {MLC_CS_GB2312, "gb2312", "GBK"},
    {MLC_CS_SJIS, "shift_jis", "CP932"},
    {MLC_CS_ISO2022JP, "iso-2022-jp", "ISO-2022-JP"},
    {MLC_CS_EUCJP, "euc-jp", "EUC-JP"},
    {MLC_CS_UTF8, "utf-8", "UTF-8"},
    {MLC_CS_ISO8859_1, "iso-8859-1", "ISO-8859-1"},
    {MLC_CS_ISO8859_2, "iso-8859-2", "ISO-8859-2"},
    {MLC_CS_ISO8859_3, "iso-8859-3", "ISO-8859-3"},
    {MLC_CS_ISO8859_4, "iso-8859-4", "ISO-8859-4"},
    {MLC_CS_EUCKR, "euc-kr", "EUC-KR"},
};

struct Alias {
    const char *name;
    int value;
};

// Extra spellings, tried only after the web names; for example 'Windows-31J' gives MLC_CS_SJIS,
// whose web name is 'shift_jis'.
constexpr Alias kAliases[] = {
    {"x-sjis", MLC_CS_SJIS},   {"sjis", MLC_CS_SJIS},        {"shift-jis", MLC_CS_SJIS},
    {"cp932", MLC_CS_SJIS},    {"windows-31j", MLC_CS_SJIS}, {"utf8", MLC_CS_UTF8},
    {"big5-hkscs", MLC_CS_BIG5}, {"x-big5", MLC_CS_BIG5},    {"gbk", MLC_CS_GB2312},
    {"x-euc-jp", MLC_CS_EUCJP}, {"latin1", MLC_CS_ISO8859_1}, {"iso8859-1", MLC_CS_ISO8859_1},
};

const char *IconvName(int value) {
    for (const CharsetName &c : kCharsets)
        if (c.value == value) return c.iconv;
    return nullptr;
}

// Converts bytes with iconv. strict: any invalid or unconvertible input
// fails; otherwise such bytes become "?".
bool Convert(std::string_view in, const char *from, const char *to, bool strict, std::string &out) {
    out.clear();
    if (!from || !to) return false;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char *src = const_cast<char *>(in.data());
    size_t left = in.size();
    char chunk[4096];
    bool ok = true;
    for (;;) {
        char *dst = chunk;
        size_t room = sizeof chunk;
        // Once the input is used up, the null-input form is called, so empty input still flushes
        // and ends with an empty result.
        size_t rc = left ? iconv(cd, &src, &left, &dst, &room) : iconv(cd, nullptr, nullptr, &dst, &room);
        out.append(chunk, sizeof chunk - room);
        if (rc != static_cast<size_t>(-1)) {
            if (!left) {
                // Flush the shift state (ISO-2022-JP returns to ASCII).
                dst = chunk;
                room = sizeof chunk;
                iconv(cd, nullptr, nullptr, &dst, &room);
                out.append(chunk, sizeof chunk - room);
                break;
            }
            continue;
        }
        // E2BIG only means the chunk filled: its bytes are already kept, and the loop continues
        // with a fresh chunk.
        if (errno == E2BIG) continue;
        // Invalid or incomplete input: strict mode fails, while lenient mode writes one '?' for
        // the offending byte, skips it and resumes.
        if (strict || left == 0) {
            ok = !strict;
            break;
        }
        out += '?';
        ++src;
        --left;
    }
    iconv_close(cd);
    return ok;
}

bool IsAscii(const char *text) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        if (*p >= 0x80) return false;
    return true;
}

// Length of the character at p under opt, never past the terminating NUL.
size_t CharLen(const unsigned char *p, int opt) {
    unsigned char c = p[0];
    switch (opt) {
    // A lead byte 0x81–0xFE counts as two bytes only when a non-NUL byte follows, so no scan ever
    // steps over the terminator.
    case MLG_OPT_DBCS: return c >= 0x81 && c != 0xFF && p[1] ? 2 : 1;
    case MLG_OPT_SJIS: return ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && p[1] ? 2 : 1;
    case MLG_OPT_UTF8: {
        // 0xC0–0xDF gives two bytes, 0xE0–0xEF three and 0xF0–0xF7 four; continuation bytes and
        // 0xF8 upward stand alone. A NUL fails the 10xxxxxx test, so E3 81 00 measures 1.
        size_t n = c >= 0xF0 && c <= 0xF7 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (c >= 0xF8) n = 1;
        for (size_t i = 1; i < n; ++i)
            if ((p[i] & 0xC0) != 0x80) return 1;
        return n;
    }
    default: return 1;
    }
}

// Bytes of src (at most max) that end on a character boundary.
size_t WholeChars(const char *src, size_t max, int opt) {
    // Stops before the first character that would pass max: UTF-8 61 C3 A9 with max 2 gives 1,
    // because the second character would end at 3.
    auto p = reinterpret_cast<const unsigned char *>(src);
    size_t n = 0;
    while (p[n]) {
        size_t len = CharLen(p + n, opt);
        if (n + len > max) break;
        n += len;
    }
    return n;
}

char *Search(const char *text, const char *needle, int opt, bool nocase) {
    if (!text || !needle) return nullptr;
    size_t nlen = strlen(needle);
    auto p = reinterpret_cast<const unsigned char *>(text);
    // Advancing by CharLen tries the needle only at character boundaries, so it cannot match from
    // a trail byte. The compare runs before the NUL test, so an empty needle matches at text.
    for (size_t i = 0;; i += CharLen(p + i, opt)) {
        if ((nocase ? strncasecmp(text + i, needle, nlen) : strncmp(text + i, needle, nlen)) == 0)
            return const_cast<char *>(text + i);
        if (!p[i]) return nullptr;
    }
}

// Full-width katakana (U+30xx) for the half-width forms U+FF61..U+FF9F.
constexpr unsigned short kWideKana[63] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5,
    0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3,
    0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC,
    0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4,
    0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C,
};

void AppendUtf8(std::string &out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Half-width kana code point (0xFF61..0xFF9F) of the UTF-8 text at i, or 0.
unsigned HalfKanaAt(const std::string &s, size_t i) {
    if (i + 2 >= s.size() || static_cast<unsigned char>(s[i]) != 0xEF) return 0;
    unsigned cp = ((s[i] & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
    return cp >= 0xFF61 && cp <= 0xFF9F ? cp : 0;
}

// Low byte first; 0x1F600 becomes the surrogate pair D83D DE00, written as 3D D8 00 DE.
void AppendUtf16(std::string &out, unsigned long cp) {
    auto unit = [&](unsigned u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    if (cp >= 0x10000) {
        cp -= 0x10000;
        unit(0xD800 | static_cast<unsigned>(cp >> 10));
        unit(0xDC00 | static_cast<unsigned>(cp & 0x3FF));
    } else {
        unit(static_cast<unsigned>(cp));
    }
}

// A numeric character reference at text ("&#123;" or "&#x7B;"): its code
// point and length, or false.
bool NumericRef(const char *text, unsigned long &cp, size_t &len) {
    if (text[0] != '&' || text[1] != '#') return false;
    const char *p = text + 2;
    int base = 10;
    if (*p == 'x' || *p == 'X') {
        base = 16;
        ++p;
    }
    char *end = nullptr;
    // strtoul would accept leading spaces or a sign, so the first digit is checked here; strchr
    // also finds the terminator, hence the *p test.
    if (!((*p >= '0' && *p <= '9') || (base == 16 && strchr("abcdefABCDEF", *p) && *p))) return false;
    errno = 0;
    cp = strtoul(p, &end, base);
    // '&#x7B;' gives cp 0x7B and len 6. A missing ';', overflow, zero, surrogate values and values
    // past 0x10FFFF are refused.
    if (errno || *end != ';' || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    len = static_cast<size_t>(end + 1 - text);
    return true;
}

}  // namespace

// Charsets not listed here, ISO-2022-JP and the ISO-8859 sets among them, are scanned byte by
// byte.
extern "C" int MLG_CharsetValToOpt(int charset) {
    switch (charset) {
    case MLC_CS_BIG5:
    case MLC_CS_GB2312:
    case MLC_CS_EUCJP:
    case MLC_CS_EUCKR: return MLG_OPT_DBCS;
    case MLC_CS_SJIS: return MLG_OPT_SJIS;
    case MLC_CS_UTF8: return MLG_OPT_UTF8;
    default: return MLG_OPT_SINGLE;
    }
}

extern "C" const char *MLC_CharsetToWEncName(int charset) {
    for (const CharsetName &c : kCharsets)
        if (c.value == charset) return c.web;
    return "";
}

extern "C" int MLC_CharsetWEncToValue(const char *name) {
    if (!name) return MLC_CS_NONE;
    for (const CharsetName &c : kCharsets)
        if (strcasecmp(c.web, name) == 0) return c.value;
    for (const Alias &a : kAliases)
        if (strcasecmp(a.name, name) == 0) return a.value;
    return MLC_CS_NONE;
}

// Copies at most size-1 bytes, ending on a character boundary; dst is always terminated and may
// overlap src.
extern "C" char *MLG_NCopy(char *dst, size_t size, const char *src, int opt) {
    if (!dst || size == 0) return dst;
    size_t n = src ? WholeChars(src, size - 1, opt) : 0;
    if (n) memmove(dst, src, n);
    dst[n] = '\0';
    return dst;
}

// dst needs n+1 bytes, since the NUL follows up to n copied bytes; returns the count copied.
extern "C" int MLG_Copy(char *dst, const char *src, int n, int opt) {
    if (!dst) return 0;
    size_t len = src && n > 0 ? WholeChars(src, static_cast<size_t>(n), opt) : 0;
    if (len) memmove(dst, src, len);
    dst[len] = '\0';
    return static_cast<int>(len);
}

// For Shift_JIS 82 A0 41: pos 0 gives 1 (it starts a double-byte character), pos 1 gives 2 (inside
// one), pos 2 gives 0, and pos 3, at the terminator, gives -1.
extern "C" int MLG_IsHalf(const char *text, int pos, int opt) {
    if (!text || pos < 0) return -1;
    auto p = reinterpret_cast<const unsigned char *>(text);
    size_t target = static_cast<size_t>(pos);
    for (size_t i = 0; p[i]; ) {
        size_t len = CharLen(p + i, opt);
        if (target == i) return len > 1 ? 1 : 0;
        if (target < i + len) return 2;
        i += len;
    }
    return -1;
}

extern "C" int MLG_CharLen(const char *text, int opt) {
    if (!text || !*text) return 0;
    return static_cast<int>(CharLen(reinterpret_cast<const unsigned char *>(text), opt));
}

extern "C" char *MLG_LocStr(const char *text, const char *needle, int opt) {
    return Search(text, needle, opt, false);
}

extern "C" char *MLG_LocStrCase(const char *text, const char *needle, int opt) {
    return Search(text, needle, opt, true);
}

// Works through UTF-8: decodes the Shift_JIS, widens each half-width kana, encodes back, then
// copies into text cut to size on a Shift_JIS boundary. Unconvertible bytes come back as '?'.
extern "C" int MLG_JPH2F(char *text, size_t size) {
    if (!text || size == 0) return -1;
    std::string utf8, wide, sjis;
    if (!Convert(text, "CP932", "UTF-8", false, utf8)) return -1;
    for (size_t i = 0; i < utf8.size();) {
        unsigned cp = HalfKanaAt(utf8, i);
        if (!cp) {
            wide += utf8[i++];
            continue;
        }
        i += 3;
        unsigned long full = kWideKana[cp - 0xFF61];
        unsigned mark = HalfKanaAt(utf8, i);
        // Only these kana take a following mark, which is then consumed; after any other kana the
        // mark stays a character of its own. cp 0xFF76 (entry 0x15) followed by 0xFF9E gives that
        // entry plus one.
        bool voiceable = (cp >= 0xFF76 && cp <= 0xFF84) || (cp >= 0xFF8A && cp <= 0xFF8E);
        if (mark == 0xFF9E && (voiceable || cp == 0xFF73)) {
            full = cp == 0xFF73 ? 0x30F4 : full + 1;  // voiced sound mark
            i += 3;
        } else if (mark == 0xFF9F && cp >= 0xFF8A && cp <= 0xFF8E) {
            full += 2;  // semi-voiced sound mark
            i += 3;
        }
        AppendUtf8(wide, full);
    }
    if (!Convert(wide, "UTF-8", "CP932", false, sjis)) return -1;
    MLG_NCopy(text, size, sjis.c_str(), MLG_OPT_SJIS);
    return 0;
}

extern "C" int MLG_JPSjis2Jis(const char *text, char *out, size_t size) {
    if (!text || !out || size == 0) return -1;
    std::string jis;
    out[0] = '\0';
    // Also -1 when the result and its NUL would not fit; out is then left empty.
    if (!Convert(text, "CP932", "ISO-2022-JP", false, jis) || jis.size() >= size) return -1;
    memcpy(out, jis.c_str(), jis.size() + 1);
    return static_cast<int>(jis.size());
}

extern "C" char *MLC_Text2UEnc(const char *text, int from, int to) {
    if (!text) return nullptr;
    // Returns text itself when nothing needs converting, otherwise a new copy from tw::DupText, so
    // callers tell the two cases apart by pointer. A charset without an iconv name, or any
    // unconvertible byte, gives nullptr.
    if (from == to || from == MLC_CS_NONE || to == MLC_CS_NONE || IsAscii(text)) return const_cast<char *>(text);
    const char *f = IconvName(from), *t = IconvName(to);
    if (!f || !t) return nullptr;
    std::string out;
    if (!Convert(text, f, t, true, out)) return nullptr;
    return tw::DupText(out);
}

extern "C" char *MLC_Text2UTF8(const char *text, int charset) { return MLC_Text2UEnc(text, charset, MLC_CS_UTF8); }

extern "C" char *MLC_UTF82Text(const char *text, int charset) { return MLC_Text2UEnc(text, MLC_CS_UTF8, charset); }

extern "C" int MLC_UText2Unicode(const char *text, char *buf, size_t size, int charset, int *len) {
    if (len) *len = 0;
    if (!text || !buf) return -1;
    bool any = false;
    // Without at least one valid reference the call returns 0 and buf is not touched.
    for (const char *p = strstr(text, "&#"); p && !any; p = strstr(p + 2, "&#")) {
        unsigned long cp;
        size_t n;
        any = NumericRef(p, cp, n);
    }
    if (!any) return 0;
    const char *from = charset == MLC_CS_NONE ? "ISO-8859-1" : IconvName(charset);
    std::string out, piece;
    const char *run = text;
    auto flush_run = [&](const char *end) {
        if (end == run) return true;
        if (!Convert(std::string_view(run, static_cast<size_t>(end - run)), from, "UTF-16LE", true, piece))
            return false;
        out += piece;
        return true;
    };
    // Text between references is converted from charset, or as ISO-8859-1 when unset. For example,
    // 'a&#x3042;b' gives 61 00 42 30 62 00 and *len 6.
    for (const char *p = text; *p;) {
        unsigned long cp;
        size_t n;
        if (NumericRef(p, cp, n)) {
            if (!flush_run(p)) return -1;
            AppendUtf16(out, cp);
            p += n;
            run = p;
        } else {
            ++p;
        }
    }
    // buf gets no terminator; output longer than size returns -1 with *len 0.
    if (!flush_run(text + strlen(text)) || out.size() > size) return -1;
    memcpy(buf, out.data(), out.size());
    if (len) *len = static_cast<int>(out.size());
    return 1;
}

extern "C" char *Uni2Unicode(const char *buf, int len) {
    if (!buf || len < 0) return nullptr;
    std::string out;
    if (!Convert(std::string_view(buf, static_cast<size_t>(len)), "UTF-16LE", "UTF-8", true, out)) return nullptr;
    return tw::DupText(out);
}

// nullptr tells the caller to keep the text as it is. That happens when a name is empty, equal to
// the other, or has no iconv name, or when conversion fails. Otherwise the malloc'd result is
// NUL-terminated, and Flush frees it.
extern "C" char *OML_CharsetFilter(OML_HANDLE *h, const char *text, size_t len, size_t *out_len) {
    const char *from_name = OML_TextCharsetGet(h), *to_name = OML_DispCharsetGet(h);
    if (!*from_name || !*to_name || strcasecmp(from_name, to_name) == 0) return nullptr;
    const char *from = IconvName(MLC_CharsetWEncToValue(from_name));
    const char *to = IconvName(MLC_CharsetWEncToValue(to_name));
    std::string out;
    if (!from || !to || !Convert(std::string_view(text, len), from, to, false, out)) return nullptr;
    char *r = static_cast<char *>(malloc(out.size() + 1));
    if (!r) return nullptr;
    memcpy(r, out.data(), out.size());
    r[out.size()] = '\0';
    if (out_len) *out_len = out.size();
    return r;
}

// The result points into one static buffer and stays valid only until the next call; a null text
// frees the buffer. Mode 1 copies the text, and every other mode HTML-escapes it.
extern "C" const char *str_convert(const char *text, int mode) {
    static std::string *buffer = nullptr;
    if (!text) {
        delete buffer;
        buffer = nullptr;
        return nullptr;
    }
    if (!buffer) buffer = new std::string;
    buffer->clear();
    if (mode == 1) {
        *buffer = text;
        return buffer->c_str();
    }
    tw::oml::AppendHtmlEscaped(*buffer, text);
    return buffer->c_str();
}
