// The template handle shared by the template engine, its header printing
// and the URL table. Internal; not part of the public headers.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnwick_cgi.h"
#include "tarnwick_foundation.h"

namespace tw::oml {

// One parsed piece of a template: literal text, a variable reference, or
// a conditional block with its two branches.
struct Node {
    enum Kind { kText, kVar, kIf } kind = kText;
    std::string text;     // literal text; variable name ("$x"); IF operand
    bool as_path = false; // "${x:path}": the value is written as a URL path
    std::string operand;  // IF comparison text
    enum Op { kTruth, kNotTruth, kEqual, kNotEqual } op = kTruth;
    std::vector<Node> then_branch, else_branch;
};

struct Var {
    int type = OML_TYPE_TEXT;
    std::string text;
    int value = 0;
    OML_FP_FUNC fn = nullptr;
    void *arg = nullptr;
};

// How text values are made safe in the output.
enum class Escape { kHtml, kUrl };

}  // namespace tw::oml

struct OML_HANDLE {
    std::string source;  // path or "(text)", for messages
    int mode = 0;
    int header_kind = 0;  // 0: the process default
    tw::oml::Escape escape = tw::oml::Escape::kHtml;
    std::vector<tw::oml::Node> nodes;
    std::map<std::string, tw::oml::Var, std::less<>> vars;
    std::string text_charset, disp_charset;
    OML_FILTER_FUNC filter = nullptr;
};

namespace tw::oml {

// Byte ranges [first, second) of rendered output that text and number
// values produced.
using Spans = std::vector<std::pair<size_t, size_t>>;

// Parses template text into h->nodes; false (and a log line) on an
// unbalanced or malformed block.
bool Parse(OML_HANDLE *h, std::string_view text);
// Appends text with "&", "<", ">", '"' and "'" as character entities.
void AppendHtmlEscaped(std::string &out, std::string_view text);
// Appends text as a URL path: letters, digits, "-_.~" and "/" as they are,
// other bytes as "%XX"; a "/" that would follow another (after prev, the
// byte before, or in the text) is left out, so "//host" cannot appear.
void AppendPathEncoded(std::string &out, char prev, std::string_view text);
// Keeps a rendered redirect ("Location: <url>\n\n") on this site: when the
// URL's scheme or host was made by values (value_spans) and fails the site
// check, the URL becomes its path on this site.
void KeepRedirectOnSite(std::string &rendered, const Spans &value_spans);
// The process default header kind (32 until changed).
int DefaultHeaderKind();
// True once standard output's response header has been ended: header
// lines (cookies) can no longer be added.
bool HeaderEnded();
// Writes the header lines of kind to out ("charset=" when given) and
// marks the process header as ended when out is standard output; false
// when standard output's header had already been ended.
bool WriteHeader(FILE *out, int kind, const char *charset);

}  // namespace tw::oml
