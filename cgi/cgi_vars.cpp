// Request variables: decoding QUERY_STRING and a POST body (url-encoded or
// multipart/form-data) into the process's request set, with an index by
// name built once after decoding, and the MCGI_Var* getters and appenders
// over it. A request that cannot be decoded safely, or that is larger than
// its limits, is logged and leaves the set empty.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "cgi/cgi_request.h"
#include "cgi/keyed_hash.h"
#include "tarnwick_cgi.h"
#include "tarnwick_foundation.h"

namespace tw::cgi {
namespace {

// Positions in the set of each name's values, in order. The keys view the
// names stored in the set, which a deque never moves.
using VarIndex = std::unordered_map<std::string_view, std::vector<size_t>, tw::KeyedHasher>;

// The one per-process state behind every accessor. The index's keys view the names held in vars,
// so the two are always cleared or rebuilt together. decoded stays true after a failed decode,
// which leaves vars empty.
struct RequestState {
    bool decoded = false;
    size_t limit = 0;  // MCGI_VarLimitSet; 0: from the configuration
    std::deque<Var> vars;
    VarIndex index;
};

// A function-local static, made on first use and shared by the decoder, the getters and
// MCGI_VarReset.
RequestState &State() {
    static RequestState state;
    return state;
}

// Appends the positions from first onward to each name's list. Callers pass 0 after clearing the
// index, or the last position after one append, so each list stays in the order values were added:
// vars a, b, a give index["a"] = {0, 2}.
void IndexFrom(RequestState &s, size_t first) {
    for (size_t i = first; i < s.vars.size(); ++i) s.index[s.vars[i].name].push_back(i);
}

// -1 for any byte that is not a hex digit; PercentDecode then treats the escape as malformed.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The size test comes first so strncasecmp never reads past the end of text.
bool StartsWithCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

enum class Decoded { kOk, kMalformed, kTooMany };

// Adds a decoded variable; kTooMany when the set already holds the most a
// request may carry.
Decoded AddVar(std::deque<Var> &vars, std::string name, std::string value) {
    // Empty and environment names are dropped without error and do not count toward MCGI_VARS_MAX.
    if (name.empty() || IsEnvName(name)) return Decoded::kOk;
    // Checked before the push, so the set never holds more than MCGI_VARS_MAX.
    if (vars.size() >= MCGI_VARS_MAX) return Decoded::kTooMany;
    vars.push_back(Var{std::move(name), std::move(value)});
    return Decoded::kOk;
}

// name=value pairs joined by "&".
Decoded ParseUrlEncoded(std::string_view text, std::deque<Var> &vars) {
    while (!text.empty()) {
        size_t amp = text.find('&');
        std::string_view pair = text.substr(0, amp);
        // With no "&" left, this pair is the last one.
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        // Skips the empty pairs of "a=1&&b=2" or of a trailing "&".
        if (pair.empty()) continue;
        size_t eq = pair.find('=');
        std::string name, value;
        // With no "=", substr(0, npos) is the whole pair and the value stays empty, so "flag"
        // gives flag="".
        if (!PercentDecode(pair.substr(0, eq), true, name)) return Decoded::kMalformed;
        if (eq != std::string_view::npos && !PercentDecode(pair.substr(eq + 1), true, value))
            return Decoded::kMalformed;
        if (AddVar(vars, std::move(name), std::move(value)) == Decoded::kTooMany) return Decoded::kTooMany;
    }
    return Decoded::kOk;
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

bool IsTokenChar(unsigned char c) { return c > 0x20 && c < 0x7F && !strchr("()<>@,;:\\\"/[]?={}", c); }

enum class Param { kFound, kAbsent, kMalformed };

// The parameter named param (any case) of a header value such as
// 'form-data; name="a;b"; filename="x\"y"': parameters are "name=value"
// after ";", a value a token or a quoted string in which a backslash takes
// the next byte as it is. A ";" inside quotes is part of the value. Broken
// syntax, or the parameter given twice, is kMalformed.
Param HeaderParam(std::string_view header, std::string_view param, std::string &out) {
    // Parameters begin at the first ";". A quote before any ";" means the leading value is quoted,
    // which is refused. With no ";", pos is npos, the loop never runs, and the result is kAbsent.
    size_t pos = header.find_first_of(";\"");
    if (pos != std::string_view::npos && header[pos] == '"') return Param::kMalformed;
    Param found = Param::kAbsent;
    while (pos < header.size()) {
        ++pos;  // the ";"
        while (pos < header.size() && IsSpace(header[pos])) ++pos;
        // For "a;;b" or a trailing ";", continue leaves pos on the next ";" or at the end, and the
        // loop's ++pos steps past it.
        if (pos == header.size() || header[pos] == ';') continue;  // an empty parameter
        size_t name_start = pos;
        while (pos < header.size() && IsTokenChar(static_cast<unsigned char>(header[pos]))) ++pos;
        std::string_view name = header.substr(name_start, pos - name_start);
        while (pos < header.size() && IsSpace(header[pos])) ++pos;
        if (name.empty() || pos == header.size() || header[pos] != '=') return Param::kMalformed;
        ++pos;
        while (pos < header.size() && IsSpace(header[pos])) ++pos;
        std::string value;
        if (pos < header.size() && header[pos] == '"') {
            for (++pos;; ++pos) {
                if (pos >= header.size()) return Param::kMalformed;  // no closing quote
                char c = header[pos];
                if (c == '"') break;
                // A backslash makes the next byte literal; a backslash as the last byte has
                // nothing to escape.
                if (c == '\\' && ++pos >= header.size()) return Param::kMalformed;
                value += header[pos];
            }
            // Steps past the closing quote.
            ++pos;
        } else {
            while (pos < header.size() && header[pos] != ';' && !IsSpace(header[pos])) {
                if (header[pos] == '"') return Param::kMalformed;
                value += header[pos++];
            }
        }
        while (pos < header.size() && IsSpace(header[pos])) ++pos;
        // After the value only blanks may come before the next ";" or the end, so 'name=a b' is
        // refused.
        if (pos < header.size() && header[pos] != ';') return Param::kMalformed;
        // A case-insensitive match of equal length: "NAME" matches "name", "names" does not.
        if (name.size() == param.size() && StartsWithCase(name, param)) {
            if (found == Param::kFound) return Param::kMalformed;
            found = Param::kFound;
            out = std::move(value);
        }
    }
    return found;
}

// multipart/form-data: parts separated by CRLF "--" boundary lines. File
// parts give their content as the value.
Decoded ParseMultipart(std::string_view body, std::string_view content_type, std::deque<Var> &vars) {
    std::string boundary;
    if (HeaderParam(content_type, "boundary", boundary) != Param::kFound || boundary.empty() ||
        boundary.size() > 200)
        return Decoded::kMalformed;
    // The first delimiter opens the body; no preamble is allowed before it.
    const std::string delim = "--" + boundary;
    // Later delimiters include the CRLF before them, so that CRLF is never part of a part's
    // content.
    const std::string next_delim = "\r\n" + delim;
    if (body.substr(0, delim.size()) != delim) return Decoded::kMalformed;
    size_t pos = delim.size();
    for (;;) {
        // Whatever follows the closing "--" is ignored.
        if (body.substr(pos, 2) == "--") return Decoded::kOk;  // closing delimiter
        if (body.substr(pos, 2) != "\r\n") return Decoded::kMalformed;
        pos += 2;
        size_t head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string_view::npos) return Decoded::kMalformed;
        std::string_view headers = body.substr(pos, head_end - pos);
        size_t content = head_end + 4;
        // Only the next delimiter is found here. Whether "--" or CRLF follows it is checked on the
        // next pass.
        size_t end = body.find(next_delim, content);
        if (end == std::string_view::npos) return Decoded::kMalformed;
        std::string name;
        Param named = Param::kAbsent;
        // Only Content-Disposition lines are read. With several, the last decides, since named is
        // overwritten each time.
        while (!headers.empty()) {
            size_t eol = headers.find("\r\n");
            std::string_view line = headers.substr(0, eol);
            headers = eol == std::string_view::npos ? std::string_view{} : headers.substr(eol + 2);
            constexpr std::string_view kDisposition = "Content-Disposition:";
            if (!StartsWithCase(line, kDisposition)) continue;
            named = HeaderParam(line.substr(kDisposition.size()), "name", name);
            if (named == Param::kMalformed) return Decoded::kMalformed;
        }
        // Parts without a name are skipped. Content is stored as it is, with no decoding.
        if (named == Param::kFound &&
            AddVar(vars, std::move(name), std::string(body.substr(content, end - content))) == Decoded::kTooMany)
            return Decoded::kTooMany;
        pos = end + next_delim.size();
    }
}

// Reads exactly len bytes from standard input, retrying on EINTR and stopping on end of input or
// an error. A short body is logged and refused.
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

// Logs why a part of the request was refused; false for the caller.
bool Refused(Decoded why, const char *where) {
    // Always returns false, so callers can write "return Refused(...)".
    if (why == Decoded::kTooMany)
        LOG_FileLine(TW_ErrorLog(), "MCGI_VarDecode: %s holds more than %d variables", where, MCGI_VARS_MAX);
    else
        LOG_FileLine(TW_ErrorLog(), "MCGI_VarDecode: malformed %s", where);
    return false;
}

// The largest multipart body: the program's limit, else ATACHMAXFILE of
// the configuration (bytes), else 32 MiB.
size_t MultipartLimit(size_t program_limit) {
    if (program_limit > 0) return program_limit;
    if (GINI && GINI->ATACHMAXFILE > 0) return static_cast<size_t>(GINI->ATACHMAXFILE);
    return MCGI_BODY_MAX_DEFAULT;
}

bool DecodeRequest(std::deque<Var> &vars, size_t program_limit) {
    // The query is decoded before the body, so a name in both has its query values first.
    const char *query = getenv("QUERY_STRING");
    if (query) {
        size_t qlen = strlen(query);
        // The size is checked before any parsing.
        if (qlen > MCGI_URLENCODED_MAX) {
            LOG_FileLine(TW_ErrorLog(), "MCGI_VarDecode: query string of %zu bytes exceeds the limit of %d bytes",
                         qlen, MCGI_URLENCODED_MAX);
            return false;
        }
        if (Decoded d = ParseUrlEncoded(query, vars); d != Decoded::kOk)
            return Refused(d, d == Decoded::kTooMany ? "the query string" : "escape in the query string");
    }
    const char *method = getenv("REQUEST_METHOD");
    // Requests other than POST keep the query variables and read no body.
    if (!method || strcasecmp(method, "POST") != 0) return true;
    const char *length = getenv("CONTENT_LENGTH");
    char *end = nullptr;
    errno = 0;
    // A leading digit is required because strtoull accepts blanks and signs. For "-1", " 5" or an
    // empty value, end stays null and the check below refuses it. errno catches ERANGE on
    // overflow.
    unsigned long long len = length && *length >= '0' && *length <= '9' ? strtoull(length, &end, 10) : 0;
    if (!length || !end || *end || errno) {
        LOG_FileLine(TW_ErrorLog(), "MCGI_VarDecode: missing or invalid CONTENT_LENGTH");
        return false;
    }
    const char *type = getenv("CONTENT_TYPE");
    std::string_view ctype = type ? type : "";
    const bool multipart = StartsWithCase(ctype, "multipart/form-data");
    // A missing content type is read as url-encoded.
    const bool urlencoded = ctype.empty() || StartsWithCase(ctype, "application/x-www-form-urlencoded");
    size_t limit = MultipartLimit(program_limit);
    // Url-encoded bodies are capped at MCGI_URLENCODED_MAX even when the program or configuration
    // allows more.
    if (urlencoded && limit > MCGI_URLENCODED_MAX) limit = MCGI_URLENCODED_MAX;
    // Refused before a byte is read: the size is known from the header.
    if (len > limit) {
        LOG_FileLine(TW_ErrorLog(), "MCGI_VarDecode: request body of %llu bytes exceeds the limit of %zu bytes",
                     len, limit);
        return false;
    }
    std::string body;
    // len is at most limit here, so it fits in size_t.
    if (!ReadBody(static_cast<size_t>(len), body)) return false;
    if (multipart) {
        Decoded d = ParseMultipart(body, ctype, vars);
        return d == Decoded::kOk || Refused(d, d == Decoded::kTooMany ? "the request" : "multipart/form-data body");
    }
    if (urlencoded) {
        Decoded d = ParseUrlEncoded(body, vars);
        return d == Decoded::kOk || Refused(d, d == Decoded::kTooMany ? "the request" : "escape in the request body");
    }
    return true;  // other bodies carry no form variables
}

RequestState &DecodedState() {
    RequestState &s = State();
    // decoded is set before decoding, so a failed decode is not retried until MCGI_VarReset.
    if (!s.decoded) {
        s.decoded = true;
        s.vars.clear();
        s.index.clear();
        // The parsers may have added variables before failing. The set is emptied so a request is
        // taken whole or not at all.
        if (!DecodeRequest(s.vars, s.limit)) s.vars.clear();
        s.index.reserve(s.vars.size());
        IndexFrom(s, 0);
    }
    return s;
}

// The index-th value of name (0 is the first), or null for a null name, a negative index or an
// index past the count.
const Var *Find(const char *name, int index) {
    if (!name || index < 0) return nullptr;
    RequestState &s = DecodedState();
    auto it = s.index.find(std::string_view(name));
    if (it == s.index.end() || static_cast<size_t>(index) >= it->second.size()) return nullptr;
    return &s.vars[it->second[static_cast<size_t>(index)]];
}

}  // namespace

// Reading the set decodes the request on first use.
const std::deque<Var> &RequestSet() { return DecodedState().vars; }

void AppendVar(std::string name, std::string value) {
    // Decodes first so an appended value follows the request's own values; only the new position
    // is indexed.
    RequestState &s = DecodedState();
    s.vars.push_back(Var{std::move(name), std::move(value)});
    IndexFrom(s, s.vars.size() - 1);
}

void ReplaceRequestSet(std::deque<Var> vars) {
    // State(), not DecodedState(): the request is never decoded here. The index is cleared first
    // because its keys view the names of the set being replaced.
    RequestState &s = State();
    s.index.clear();
    s.vars = std::move(vars);
    s.decoded = true;
    IndexFrom(s, 0);
}

bool IsEnvName(std::string_view name) {
    static constexpr std::string_view kNames[] = {
        "AUTH_TYPE",       "CONTENT_LENGTH",  "CONTENT_TYPE",    "DOCUMENT_ROOT",   "GATEWAY_INTERFACE",
        "HTTPS",           "PATH_INFO",       "PATH_TRANSLATED", "QUERY_STRING",    "REMOTE_ADDR",
        "REMOTE_HOST",     "REMOTE_IDENT",    "REMOTE_PORT",     "REMOTE_USER",     "REQUEST_METHOD",
        "REQUEST_URI",     "SCRIPT_FILENAME", "SCRIPT_NAME",     "SERVER_ADDR",     "SERVER_NAME",
        "SERVER_PORT",     "SERVER_PROTOCOL", "SERVER_SOFTWARE",
    };
    // Any "HTTP_" name, or an exact, case-sensitive match in the list.
    if (name.starts_with("HTTP_")) return true;
    for (std::string_view n : kNames)
        if (n == name) return true;
    return false;
}

bool PercentDecode(std::string_view in, bool plus_space, std::string &out) {
    // The result is never longer than the input: written in place, then cut.
    out.resize(in.size());
    char *dst = out.data();
    const size_t n = in.size();
    for (size_t i = 0; i < n; ++i) {
        char c = in[i];
        if (c == '%') {
            // i + 2 < n keeps both digits inside the input. "%4" and "%zz" fail, and out is
            // emptied.
            int hi = i + 2 < n ? HexValue(in[i + 1]) : -1;
            int lo = hi >= 0 ? HexValue(in[i + 2]) : -1;
            if (lo < 0) {
                out.clear();
                return false;
            }
            *dst++ = static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            *dst++ = plus_space && c == '+' ? ' ' : c;
        }
    }
    out.resize(static_cast<size_t>(dst - out.data()));
    return true;
}

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

void PercentEncode(std::string &out, std::string_view text, bool (*keep)(unsigned char)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (keep(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            // Uppercase hex: with IsUnreserved, a space becomes "%20".
            out += kHex[c & 15];
        }
    }
}

}  // namespace tw::cgi

using tw::cgi::Var;

extern "C" const char *MCGI_VarStrGet(const char *name, int index) {
    if (const Var *v = tw::cgi::Find(name, index)) return v->value.c_str();
    // When the request has no such value, an environment name at index 0 falls back to the process
    // environment. AddVar never stores such names from request data.
    if (name && index == 0 && tw::cgi::IsEnvName(name)) return getenv(name);
    return nullptr;
}

extern "C" int MCGI_VarIntGet(const char *name, int def) {
    const char *text = MCGI_VarStrGet(name, 0);
    if (!text || !*text) return def;
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    // Returns def for trailing text, overflow, or a first byte that is not a sign or digit. strtol
    // would skip leading blanks, so " 7" gives def, "7x" gives def and "-3" gives -3.
    if (*end || errno || v < INT_MIN || v > INT_MAX || (*text != '-' && *text != '+' && (*text < '0' || *text > '9')))
        return def;
    return static_cast<int>(v);
}

extern "C" int MCGI_VarStrAppend(const char *name, const char *value) {
    // A null or empty name, or a null value, gives -1; an empty value is accepted.
    if (!name || !*name || !value) return -1;
    tw::cgi::AppendVar(name, value);
    return 0;
}

extern "C" int MCGI_VarIntAppend(const char *name, int value) {
    return MCGI_VarStrAppend(name, std::to_string(value).c_str());
}

// Read only when the request is next decoded; after that it has no effect until MCGI_VarReset.
extern "C" void MCGI_VarLimitSet(size_t bytes) { tw::cgi::State().limit = bytes; }

extern "C" void MCGI_VarReset(void) {
    // The next access decodes the request again. The limit set by MCGI_VarLimitSet is kept.
    tw::cgi::RequestState &s = tw::cgi::State();
    s.vars.clear();
    s.index.clear();
    s.decoded = false;
}
