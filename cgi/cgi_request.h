// The request set shared by the request-variable, saved-request and
// redirect code: an ordered list of name/value pairs decoded once per
// process with an index by name, the request's cookies, the percent-coding
// helpers, and the splitting of redirect URLs. Internal; not part of the
// public headers.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace tw::cgi {

struct Var {
    std::string name;
    std::string value;
};

// The current set, decoding the request on first use. A deque, so that
// values handed out stay in place while more are appended.
const std::deque<Var> &RequestSet();
// Adds a value after the existing ones of its name.
void AppendVar(std::string name, std::string value);
// Replaces the current set (a restored job) and marks it decoded.
void ReplaceRequestSet(std::deque<Var> vars);

// Names of the CGI environment ("HTTP_*", "REMOTE_ADDR", ...), which are
// never taken from request data.
bool IsEnvName(std::string_view name);

// The value of the first cookie of this name in the cookie header the
// browser sent (the environment's HTTP_COOKIE); false when there is none.
bool RequestCookie(std::string_view name, std::string &value);

// Percent-decoding ("+" as space when plus_space); false on a malformed
// escape.
bool PercentDecode(std::string_view in, bool plus_space, std::string &out);
// Letters, digits and "-_.~": the bytes a URL component carries as they are.
bool IsUnreserved(unsigned char c);
// Appends text with every byte that keep() refuses as "%XX".
void PercentEncode(std::string &out, std::string_view text, bool (*keep)(unsigned char) = IsUnreserved);

// Where a URL names a scheme and a host, read as a browser reads a
// Location header. absolute: the URL names a host (a scheme, or two leading
// slashes); the scheme is url[0, scheme_end) (scheme_end 0: none); the host
// with its port is url[host_begin, host_end), after any "user@".
struct UrlParts {
    bool absolute = false;
    size_t scheme_end = 0;
    size_t host_begin = 0, host_end = 0;
};
UrlParts SplitUrl(std::string_view url);
// True when url names no host, or an http or https URL whose host passes
// the site check (MCGI_SiteHostCheck).
bool TrustedTarget(std::string_view url, const UrlParts &parts);
// The path, query and fragment of url on this site, beginning with exactly
// one "/".
std::string PathOnThisSite(std::string_view url, const UrlParts &parts);

}  // namespace tw::cgi
