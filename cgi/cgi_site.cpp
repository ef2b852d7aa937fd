// Redirect targets: the one check that a host named by request data belongs
// to this site (the configured MYHOSTNAME or LOGINSRV, or an entry of the
// host table through a registered lookup), and the reduction of a URL whose
// host fails it to a path on this site. URLs are split the way browsers
// read a Location header: any scheme followed by ":", any run of slashes,
// then the authority up to the first "/", "?" or "#".
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "cgi/cgi_request.h"
#include "cgi/oml_internal.h"
#include "tarnwick_cgi.h"
#include "tarnwick_foundation.h"

namespace tw::cgi {
namespace {

MCGI_HOST_LOOKUP g_host_table = nullptr;

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The host without a ":port" and without the brackets of an IPv6 literal.
std::string_view WithoutPort(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        size_t close = host.find(']');
        return close == std::string_view::npos ? std::string_view{} : host.substr(1, close - 1);
    }
    return host.substr(0, host.find(':'));
}

bool SameHost(std::string_view host, const char *configured) {
    std::string_view mine = WithoutPort(configured ? configured : "");
    return !mine.empty() && mine.size() == host.size() && strncasecmp(mine.data(), host.data(), host.size()) == 0;
}

// Bytes a browser would drop or reinterpret inside a URL (white space,
// controls, the backslash it reads as "/"), and 8-bit bytes: escaped in a
// target taken from request data, so the header line stays one line and the
// text is read as written.
bool KeepInTarget(unsigned char c) { return c > 0x20 && c < 0x7F && c != '\\'; }

}  // namespace

UrlParts SplitUrl(std::string_view url) {
    UrlParts parts;
    size_t pos = 0;
    if (!url.empty() && IsAlpha(url[0])) {
        size_t i = 1;
        while (i < url.size() && (IsAlpha(url[i]) || (url[i] >= '0' && url[i] <= '9') || url[i] == '+' ||
                                  url[i] == '-' || url[i] == '.'))
            ++i;
        if (i < url.size() && url[i] == ':') {
            parts.scheme_end = i;
            pos = i + 1;
        }
    }
    size_t slashes = pos;
    while (slashes < url.size() && url[slashes] == '/') ++slashes;
    // A scheme always names a host (browsers take "http:evil.example" as
    // one); without a scheme only two slashes do.
    if (parts.scheme_end == 0 && slashes - pos < 2) return parts;
    parts.absolute = true;
    size_t end = url.find_first_of("/?#", slashes);
    if (end == std::string_view::npos) end = url.size();
    size_t at = url.substr(slashes, end - slashes).rfind('@');
    parts.host_begin = at == std::string_view::npos ? slashes : slashes + at + 1;
    parts.host_end = end;
    return parts;
}

bool TrustedTarget(std::string_view url, const UrlParts &parts) {
    if (!parts.absolute) return true;
    std::string scheme(url.substr(0, parts.scheme_end));
    if (!scheme.empty() && strcasecmp(scheme.c_str(), "http") != 0 && strcasecmp(scheme.c_str(), "https") != 0)
        return false;
    std::string host(url.substr(parts.host_begin, parts.host_end - parts.host_begin));
    return MCGI_SiteHostCheck(host.c_str()) == 1;
}

std::string PathOnThisSite(std::string_view url, const UrlParts &parts) {
    std::string_view rest = parts.absolute ? url.substr(parts.host_end) : url;
    // One leading slash: "//host" would name a host again.
    size_t slashes = 0;
    while (slashes < rest.size() && rest[slashes] == '/') ++slashes;
    return "/" + std::string(rest.substr(slashes));
}

}  // namespace tw::cgi

extern "C" int MCGI_SiteHostCheck(const char *host) {
    std::string_view name = tw::cgi::WithoutPort(host ? host : "");
    if (name.empty()) return 0;
    if (GINI && (tw::cgi::SameHost(name, GINI->MYHOSTNAME) || tw::cgi::SameHost(name, GINI->LOGINSRV))) return 1;
    if (!tw::cgi::g_host_table) return 0;
    std::string bare(name);
    return tw::cgi::g_host_table(bare.c_str()) == 1 ? 1 : 0;
}

extern "C" void MCGI_SiteHostTableSet(MCGI_HOST_LOOKUP lookup) { tw::cgi::g_host_table = lookup; }

extern "C" char *MCGI_RedirectURL(const char *url) {
    if (!url) return nullptr;
    std::string target;
    tw::cgi::PercentEncode(target, url, tw::cgi::KeepInTarget);
    tw::cgi::UrlParts parts = tw::cgi::SplitUrl(target);
    if (!tw::cgi::TrustedTarget(target, parts)) target = tw::cgi::PathOnThisSite(target, parts);
    return strdup(target.c_str());
}

// A rendered URL-table redirect ("Location: <url>") whose scheme or host was
// made by substituted values keeps only its path unless the host passes the
// site check: the table's own text is the site's choice, request data is not.
namespace {

constexpr std::string_view kLocation = "Location: ";

bool Overlaps(const tw::oml::Spans &spans, size_t begin, size_t end) {
    for (const auto &[first, last] : spans)
        if (first < end && begin < last) return true;
    return false;
}

}  // namespace

void tw::oml::KeepRedirectOnSite(std::string &rendered, const Spans &value_spans) {
    if (!std::string_view(rendered).starts_with(kLocation)) return;
    const size_t at = kLocation.size();
    size_t eol = rendered.find('\n', at);
    if (eol == std::string::npos) eol = rendered.size();
    std::string_view url = std::string_view(rendered).substr(at, eol - at);
    tw::cgi::UrlParts parts = tw::cgi::SplitUrl(url);
    if (!parts.absolute) return;
    // Only a scheme or host that values made needs the check: the table's
    // own text is the site's choice.
    bool from_values = Overlaps(value_spans, at, at + parts.scheme_end) ||
                       Overlaps(value_spans, at + parts.host_begin, at + parts.host_end);
    if (!from_values || tw::cgi::TrustedTarget(url, parts)) return;
    rendered.replace(at, url.size(), tw::cgi::PathOnThisSite(url, parts));
}
