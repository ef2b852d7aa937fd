// Request variables: decoding QUERY_STRING and a POST body (url-encoded or
// multipart/form-data) into the process's request set, and the MCGI_Var*
// getters and appenders over it. A request that cannot be decoded safely
// is logged and leaves the set empty.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <unistd.h>

#include "foundation/host/cgi_request.h"
#include "tarnwick_foundation.h"

namespace tw::cgi {
namespace {

// The process's request state: decoded gates the one-time decode in RequestSet, and limit is the
// POST body cap that DecodeRequest reads at that decode. MCGI_VarLimitSet therefore only takes
// effect if it is called before the first RequestSet call, or after MCGI_VarReset.
struct RequestState {
    bool decoded = false;
    size_t limit = MCGI_BODY_MAX_DEFAULT;
    std::deque<Var> vars;
};

// A function-local static, built on first call and shared by every accessor in this file.
RequestState &State() {
    static RequestState state;
    return state;
}

// Gives 0–15 for one hex digit in either case, and -1 for anything else, which PercentDecode
// treats as a malformed escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool StartsWithCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Drops empty names and CGI environment names, so request data can never shadow a variable such as
// REMOTE_ADDR that MCGI_VarStrGet falls back to. Duplicate names are all kept in arrival order,
// and Find's index picks among them.
void AddVar(std::deque<Var> &vars, std::string name, std::string value) {
    if (name.empty() || IsEnvName(name)) return;
    vars.push_back(Var{std::move(name), std::move(value)});
}

// name=value pairs joined by "&"; false on a malformed escape.
bool ParseUrlEncoded(std::string_view text, std::deque<Var> &vars) {
    // Example: "a=1&&b&c=%41" gives a="1", b="" (a pair with no "=" keeps an empty value) and
    // c="A". The empty pair between "&&" is skipped.
    while (!text.empty()) {
        size_t amp = text.find('&');
        std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        if (pair.empty()) continue;
        size_t eq = pair.find('=');
        std::string name, value;
        if (!PercentDecode(pair.substr(0, eq), true, name)) return false;
        if (eq != std::string_view::npos && !PercentDecode(pair.substr(eq + 1), true, value)) return false;
        AddVar(vars, std::move(name), std::move(value));
    }
    return true;
}

// The value of a parameter (name=value or name="value") of a header line.
bool HeaderParam(std::string_view header, std::string_view param, std::string &out) {
    // Only text after a ";" is examined, so the leading media type is never taken as a parameter.
    size_t pos = 0;
    while (pos < header.size()) {
        size_t semi = header.find(';', pos);
        if (semi == std::string_view::npos) return false;
        pos = semi + 1;
        while (pos < header.size() && (header[pos] == ' ' || header[pos] == '\t')) ++pos;
        // The name is compared without regard to case and must be followed directly by "=". The
        // length test also rejects a parameter whose "=" is the header's last byte.
        if (!StartsWithCase(header.substr(pos), param) || pos + param.size() >= header.size() ||
            header[pos + param.size()] != '=')
            continue;
        pos += param.size() + 1;
        out.clear();
        // In a quoted value a backslash takes the next byte literally, so "a\"b" gives a"b. A
        // missing closing quote returns false.
        if (pos < header.size() && header[pos] == '"') {
            for (++pos; pos < header.size() && header[pos] != '"'; ++pos) {
                if (header[pos] == '\\' && pos + 1 < header.size()) ++pos;
                out += header[pos];
            }
            return pos < header.size();
        }
        // An unquoted value ends at ";", a space, a tab or the end of the line.
        while (pos < header.size() && header[pos] != ';' && header[pos] != ' ' && header[pos] != '\t')
            out += header[pos++];
        return true;
    }
    return false;
}

// multipart/form-data: parts separated by CRLF "--" boundary lines. File
// parts give their content as the value. False on a broken structure.
bool ParseMultipart(std::string_view body, std::string_view content_type, std::deque<Var> &vars) {
    // The boundary must be 1 to 200 bytes long.
    std::string boundary;
    if (!HeaderParam(content_type, "boundary", boundary) || boundary.empty() || boundary.size() > 200)
        return false;
    const std::string delim = "--" + boundary;
    const std::string next_delim = "\r\n" + delim;
    // The body must start with the delimiter itself; no preamble is accepted. Each loop pass
    // begins just after a delimiter: "--" ends the body, while CRLF opens a part.
    if (body.substr(0, delim.size()) != delim) return false;
    size_t pos = delim.size();
    for (;;) {
        if (body.substr(pos, 2) == "--") return true;  // closing delimiter
        if (body.substr(pos, 2) != "\r\n") return false;
        pos += 2;
        size_t head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string_view::npos) return false;
        std::string_view headers = body.substr(pos, head_end - pos);
        size_t content = head_end + 4;
        // A part's content stops before the CRLF that precedes the next delimiter, so that CRLF
        // never becomes part of the value.
        size_t end = body.find(next_delim, content);
        if (end == std::string_view::npos) return false;
        std::string name;
        bool named = false;
        while (!headers.empty()) {
            size_t eol = headers.find("\r\n");
            std::string_view line = headers.substr(0, eol);
            headers = eol == std::string_view::npos ? std::string_view{} : headers.substr(eol + 2);
            // If a part has several Content-Disposition lines, the last one decides. A part
            // without a name parameter is skipped.
            if (StartsWithCase(line, "Content-Disposition:")) named = HeaderParam(line, "name", name);
        }
        if (named) AddVar(vars, std::move(name), std::string(body.substr(content, end - content)));
        pos = end + next_delim.size();
    }
}

// Reads exactly len bytes from stdin and retries on EINTR. End of input or an error before len
// bytes have arrived is logged and fails.
bool ReadBody(size_t len, std::string &body) {
    body.resize(len);
    size_t got = 0;
    while (got < len) {
        ssize_t n = ::read(STDIN_FILENO, body.data() + got, len - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got == len) return true;
    LOG_FileLine(TW_ErrorLog(), "MCGI_VarDecode: request body ends after %zu of %zu bytes", got, len);
    return false;
}

// The query string is parsed before the body, so query variables come first in the set. On any
// false return, RequestSet discards whatever was already added.
bool DecodeRequest(std::deque<Var> &vars, size_t limit) {
    const char *query = getenv("QUERY_STRING");
    if (query && !ParseUrlEncoded(query, vars)) {
        LOG_FileLine(TW_ErrorLog(), "MCGI_VarDecode: malformed escape in the query string");
        return false;
    }
    const char *method = getenv("REQUEST_METHOD");
    if (!method || strcasecmp(method, "POST") != 0) return true;
    const char *length = getenv("CONTENT_LENGTH");
    char *end = nullptr;
    errno = 0;
    // Requiring a leading digit stops strtoull from accepting blanks or a sign; "-1" would
    // otherwise wrap to a huge value. An empty string leaves end null and is rejected; trailing
    // text or ERANGE is rejected too.
    unsigned long long len = length && *length >= '0' && *length <= '9' ? strtoull(length, &end, 10) : 0;
    if (!length || !end || *end || errno) {
        LOG_FileLine(TW_ErrorLog(), "MCGI_VarDecode: missing or invalid CONTENT_LENGTH");
        return false;
    }
    // The size is checked before anything is allocated or read.
    if (len > limit) {
        LOG_FileLine(TW_ErrorLog(), "MCGI_VarDecode: request body of %llu bytes exceeds the limit of %zu bytes",
                     len, limit);
        return false;
    }
    std::string body;
    if (!ReadBody(static_cast<size_t>(len), body)) return false;
    const char *type = getenv("CONTENT_TYPE");
    std::string_view ctype = type ? type : "";
    if (StartsWithCase(ctype, "multipart/form-data")) {
        if (ParseMultipart(body, ctype, vars)) return true;
        LOG_FileLine(TW_ErrorLog(), "MCGI_VarDecode: malformed multipart/form-data body");
        return false;
    }
    // A POST without a content type is decoded as url-encoded.
    if (ctype.empty() || StartsWithCase(ctype, "application/x-www-form-urlencoded")) {
        if (ParseUrlEncoded(body, vars)) return true;
        LOG_FileLine(TW_ErrorLog(), "MCGI_VarDecode: malformed escape in the request body");
        return false;
    }
    return true;  // other bodies carry no form variables
}

// Returns the index-th entry (0-based) with exactly this name, in set order, decoding the request
// first if needed. Example: for a=1, b=2, a=3, Find("a", 1) returns a=3.
const Var *Find(const char *name, int index) {
    if (!name || index < 0) return nullptr;
    for (const Var &v : RequestSet())
        if (v.name == name && index-- == 0) return &v;
    return nullptr;
}

}  // namespace

// decoded is set before decoding, so a failed decode is not retried. The set stays empty until
// MCGI_VarReset.
std::deque<Var> &RequestSet() {
    RequestState &s = State();
    if (!s.decoded) {
        s.decoded = true;
        s.vars.clear();
        if (!DecodeRequest(s.vars, s.limit)) s.vars.clear();
    }
    return s.vars;
}

// The new set is stored as given, without AddVar's filtering.
void ReplaceRequestSet(std::deque<Var> vars) {
    RequestState &s = State();
    s.vars = std::move(vars);
    s.decoded = true;
}

// Any name starting with "HTTP_" (case-sensitive) or exactly matching one of the fixed names
// counts.
bool IsEnvName(std::string_view name) {
    static constexpr std::string_view kNames[] = {
        "AUTH_TYPE",       "CONTENT_LENGTH",  "CONTENT_TYPE",    "DOCUMENT_ROOT",   "GATEWAY_INTERFACE",
        "HTTPS",           "PATH_INFO",       "PATH_TRANSLATED", "QUERY_STRING",    "REMOTE_ADDR",
        "REMOTE_HOST",     "REMOTE_IDENT",    "REMOTE_PORT",     "REMOTE_USER",     "REQUEST_METHOD",
        "REQUEST_URI",     "SCRIPT_FILENAME", "SCRIPT_NAME",     "SERVER_ADDR",     "SERVER_NAME",
        "SERVER_PORT",     "SERVER_PROTOCOL", "SERVER_SOFTWARE",
    };
    if (name.starts_with("HTTP_")) return true;
    for (std::string_view n : kNames)
        if (n == name) return true;
    return false;
}

// out is cleared first. With plus_space, "a%2Bb+c" decodes to "a+b c"; without it, "+" stays as
// is.
bool PercentDecode(std::string_view in, bool plus_space, std::string &out) {
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            // Both digits must lie inside the input, so "%4" at the end or "%G1" fails.
            int hi = i + 2 < in.size() ? HexValue(in[i + 1]) : -1;
            int lo = hi >= 0 ? HexValue(in[i + 2]) : -1;
            if (lo < 0) return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += plus_space && c == '+' ? ' ' : c;
        }
    }
    return true;
}

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

// Appends without clearing out. A space becomes "%20", and byte 0xE9 becomes "%E9" (high nibble
// first).
void PercentEncode(std::string &out, std::string_view text, bool (*keep)(unsigned char)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (keep(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

}  // namespace tw::cgi

using tw::cgi::Var;

// The returned pointer is into a deque element, so it survives later appends but not MCGI_VarReset
// or ReplaceRequestSet. The environment fallback answers only index 0, since a variable has one
// value.
extern "C" const char *MCGI_VarStrGet(const char *name, int index) {
    if (const Var *v = tw::cgi::Find(name, index)) return v->value.c_str();
    if (name && index == 0 && tw::cgi::IsEnvName(name)) return getenv(name);
    return nullptr;
}

// Reads the first value only. Returns def when the value is missing, empty, has trailing text,
// falls outside int range, or starts with anything other than a sign or digit (strtol would skip
// blanks). So "42" gives 42, while "42x" and " 42" give def.
extern "C" int MCGI_VarIntGet(const char *name, int def) {
    const char *text = MCGI_VarStrGet(name, 0);
    if (!text || !*text) return def;
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (*end || errno || v < INT_MIN || v > INT_MAX || (*text != '-' && *text != '+' && (*text < '0' || *text > '9')))
        return def;
    return static_cast<int>(v);
}

// Goes through RequestSet, so the request is decoded first and the new entry follows the decoded
// ones. It bypasses AddVar's filtering of environment names.
extern "C" int MCGI_VarStrAppend(const char *name, const char *value) {
    if (!name || !*name || !value) return -1;
    tw::cgi::RequestSet().push_back(Var{name, value});
    return 0;
}

extern "C" int MCGI_VarIntAppend(const char *name, int value) {
    return MCGI_VarStrAppend(name, std::to_string(value).c_str());
}

extern "C" void MCGI_VarLimitSet(size_t bytes) { tw::cgi::State().limit = bytes; }

// The next access decodes the request again.
extern "C" void MCGI_VarReset(void) {
    tw::cgi::RequestState &s = tw::cgi::State();
    s.vars.clear();
    s.decoded = false;
}
