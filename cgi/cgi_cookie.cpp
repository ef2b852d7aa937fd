// Response cookies (MCGI_CookieSet), the request's cookies, and URL escaping
// (MCGI_URIEscapeStr). A Set-Cookie line is always well formed: value bytes
// outside the cookie character set are percent-encoded, and a name, path or
// domain that could break the header is refused.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <strings.h>

#include "cgi/cgi_request.h"
#include "tarnwick_cgi.h"
#include "tarnwick_foundation.h"

namespace {

// Bytes a cookie value carries as they are: the cookie character set less
// "%", so that encoded values decode without ambiguity.
bool IsCookieOctet(unsigned char c) {
    return c == 0x21 || (c >= 0x23 && c <= 0x2B && c != '%') || (c >= 0x2D && c <= 0x3A) ||
           (c >= 0x3C && c <= 0x5B) || (c >= 0x5D && c <= 0x7E);
}

bool IsToken(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (c <= 0x20 || c >= 0x7F || strchr("()<>@,;:\\\"/[]?={}", c)) return false;
    return true;
}

// Path and domain attributes: printable, no separators of the header.
bool IsAttrSafe(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x21 || c >= 0x7F || c == ';' || c == ',') return false;
    return true;
}

// Cookies that carry a secret of the server: the session key and the
// binding of saved requests.
bool IsPrivateCookie(const char *name) { return strcmp(name, "key") == 0 || strcmp(name, MCGI_JOB_COOKIE) == 0; }

bool RequestIsHttps() {
    const char *https = getenv("HTTPS");
    return https && strcasecmp(https, "on") == 0;
}

}  // namespace

namespace tw::cgi {

bool RequestCookie(std::string_view name, std::string &value) {
    // The browser's own header: a cookie text a program restored from a URL
    // key (an appended HTTP_COOKIE value) is not what the browser holds.
    const char *header = getenv("HTTP_COOKIE");
    std::string_view rest = header ? header : "";
    while (!rest.empty()) {
        size_t semi = rest.find(';');
        std::string_view pair = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
        while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
        size_t eq = pair.find('=');
        if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
        std::string_view v = pair.substr(eq + 1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        value.assign(v);
        return true;
    }
    return false;
}

}  // namespace tw::cgi

extern "C" int MCGI_CookieSet(const char *name, const char *value, const char *path, const char *domain,
                              long expires) {
    path = path ? path : "";
    domain = domain ? domain : "";
    if (!name || !IsToken(name) || !IsAttrSafe(path) || !IsAttrSafe(domain)) {
        LOG_FileLine(TW_ErrorLog(), "MCGI_CookieSet: refused cookie %s (unsafe name, path or domain)",
                     name && IsToken(name) ? name : "(bad name)");
        return -1;
    }
    std::string line = "Set-Cookie: ";
    line += name;
    line += '=';
    tw::cgi::PercentEncode(line, value ? value : "", IsCookieOctet);
    if (*path) line.append("; path=").append(path);
    if (*domain) line.append("; domain=").append(domain);
    if (expires != 0) {
        time_t when = expires > 0 ? static_cast<time_t>(expires) : 0;
        struct tm tm;
        char stamp[64];
        gmtime_r(&when, &tm);
        strftime(stamp, sizeof stamp, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        line.append("; expires=").append(stamp);
    }
    if (IsPrivateCookie(name)) {
        // Never readable by scripts, not sent by cross-site sub-requests,
        // and only over https when the request was.
        line += "; HttpOnly; SameSite=Lax";
        if (RequestIsHttps()) line += "; Secure";
    }
    line += '\n';
    return fputs(line.c_str(), stdout) < 0 ? -1 : 0;
}

extern "C" char *MCGI_URIEscapeStr(const char *text) {
    if (!text) return nullptr;
    std::string out;
    tw::cgi::PercentEncode(out, text);
    return strdup(out.c_str());
}
