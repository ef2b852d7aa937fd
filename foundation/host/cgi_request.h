// The request set shared by the request-variable and saved-request code:
// an ordered list of name/value pairs decoded once per process, plus the
// percent-coding helpers both use. Internal; not part of the public headers.
#pragma once

#include <string>
#include <string_view>
#include <deque>

namespace tw::cgi {

struct Var {
    std::string name;
    std::string value;
};

// The current set, decoding the request on first use. A deque, so that
// values handed out stay in place while more are appended.
std::deque<Var> &RequestSet();
// Replaces the current set (a restored job) and marks it decoded.
void ReplaceRequestSet(std::deque<Var> vars);

// Names of the CGI environment ("HTTP_*", "REMOTE_ADDR", ...), which are
// never taken from request data.
bool IsEnvName(std::string_view name);

// Percent-decoding ("+" as space when plus_space); false on a malformed
// escape.
bool PercentDecode(std::string_view in, bool plus_space, std::string &out);
// Letters, digits and "-_.~": the bytes a URL component carries as they are.
bool IsUnreserved(unsigned char c);
// Appends text with every byte that keep() refuses as "%XX".
void PercentEncode(std::string &out, std::string_view text, bool (*keep)(unsigned char) = IsUnreserved);

}  // namespace tw::cgi
