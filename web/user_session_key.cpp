// Session keys: "$" + 8 upper-case hex digits + "." + user ":" host ":"
// language. Only the ten-character head is stored in the session record;
// the rest tells a request whose session file to open.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/host/text.h"
#include "tarnwick_foundation.h"
#include "tarnwick_web.h"

namespace {

constexpr size_t kKeyBuf = 256;

char g_key_gen[kKeyBuf];
char g_key_regen[kKeyBuf];

const char *OrEmpty(const char *s) { return s ? s : ""; }

// Formats into buf; false (buf emptied) when the text would not fit: a key
// is refused, never cut, since a cut key names another user or host.
bool FormatKey(char (&buf)[kKeyBuf], const char *fmt, const char *a, const char *b, const char *c,
               const char *d) {
    int n = snprintf(buf, sizeof buf, fmt, a, b, c, d);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) {
        buf[0] = '\0';
        return false;
    }
    return true;
}

// Bytes the cookie writer sends as "%XX": those outside the cookie
// character set, and "%" itself.
bool IsEncodedInCookies(unsigned char c) {
    return c < 0x21 || c >= 0x7F || c == '"' || c == ',' || c == ';' || c == '\\' || c == '%';
}

// Undoes the cookie writer's escapes in the user part of a key (between the
// "." and the first ":" after it), so a user ID with bytes above 0x7F is
// found as it was handed out. Only escapes of bytes the writer encodes are
// decoded (never "%00"); any other "%" text stays as it is.
std::string DecodeKeyUser(std::string_view key) {
    size_t dot = key.find('.');
    size_t colon = dot == std::string_view::npos ? dot : key.find(':', dot + 1);
    if (colon == std::string_view::npos) return std::string(key);
    std::string out(key.substr(0, dot + 1));
    for (size_t i = dot + 1; i < colon; ++i) {
        unsigned value = 0;
        if (key[i] == '%' && i + 2 < colon) {
            const char *hex = key.data() + i + 1;
            auto [end, ec] = std::from_chars(hex, hex + 2, value, 16);
            if (ec == std::errc() && end == hex + 2 && value != 0 && IsEncodedInCookies(static_cast<unsigned char>(value))) {
                out += static_cast<char>(value);
                i += 2;
                continue;
            }
        }
        out += key[i];
    }
    out.append(key.substr(colon));
    return out;
}

}  // namespace

extern "C" {

char *MUSER_SessKeyGen(const char *user, const char *host, const char *lang) {
    uint16_t r[2] = {0, 0};
    if (TW_Random(r, sizeof r) != 0) return nullptr;
    char head[16];
    snprintf(head, sizeof head, "$%04X%04X", static_cast<unsigned>(r[0]), static_cast<unsigned>(r[1]));
    if (!FormatKey(g_key_gen, "%s.%s:%s:%s", head, OrEmpty(user), OrEmpty(host), OrEmpty(lang))) return nullptr;
    return g_key_gen;
}

char *MUSER_SessKeyReGen(const char *key) {
    if (!key || !*key) return nullptr;
    const char *dot = strchr(key, '.');
    if (!dot || dot - key > 10) return nullptr;
    char head[16];
    tw::CopyText(head, sizeof head, std::string_view(key, static_cast<size_t>(dot - key)));
    char lang[sizeof Preference.language];
    tw::CopyText(lang, sizeof lang, std::string_view(Preference.language, strnlen(Preference.language, sizeof lang)));
    if (!FormatKey(g_key_regen, "%s.%s:%s:%s", head, session.user_addr, session.my_hostname, lang)) return nullptr;
    return g_key_regen;
}

int MUSER_SessKeyParse(const char *key, char *user, char *host, char *lang) {
    if (!key || key[0] != '$') return 0;
    std::string_view k(key);
    size_t dot = k.find('.');
    if (dot == std::string_view::npos) return 0;
    size_t c1 = k.find(':', dot + 1);
    if (c1 == std::string_view::npos) return 0;
    size_t c2 = k.find(':', c1 + 1);
    if (c2 == std::string_view::npos) return 0;
    tw::CopyText(user, 512, k.substr(dot + 1, c1 - dot - 1));
    tw::CopyText(host, 128, k.substr(c1 + 1, c2 - c1 - 1));
    tw::CopyText(lang, 16, k.substr(c2 + 1));
    return 1;
}

int MUSER_SessKeyNext(const char **pos, char *key, size_t key_size, char *user) {
    if (!pos || !*pos || !key || key_size == 0) return 0;
    const char *p = *pos;
    while (const char *hit = strstr(p, "key=")) {
        const char *value = hit + 4;
        const char *end = strchr(value, ';');
        size_t len = end ? static_cast<size_t>(end - value) : strlen(value);
        p = end ? end + 1 : value + len;
        *pos = p;
        std::string decoded = DecodeKeyUser(std::string_view(value, len));
        if (decoded.size() >= key_size) continue;  // longer than any key we hand out
        memcpy(key, decoded.data(), decoded.size());
        key[decoded.size()] = '\0';
        char who[512];
        if (!MUSER_SessKeyParse(key, who, nullptr, nullptr)) continue;
        if (user) {
            std::string full(who);
            if (!strchr(who, '@')) full += std::string("@") + (GINI ? GINI->MYDOMAIN : "");
            tw::CopyText(user, 512, full);
        }
        return 1;
    }
    *pos = p + strlen(p);
    return 0;
}

}  // extern "C"
