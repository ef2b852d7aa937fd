// The template engine: parsing the template language (variables,
// conditional blocks with an else branch), the variable setters, site
// variable files, and rendering with HTML escaping of text values (percent
// encoding in URL-table entries and for "${name:path}"), callback variables
// and an optional output filter. The language is described in
// docs/template-language.md.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "cgi/cgi_request.h"
#include "cgi/oml_internal.h"
#include "foundation/host/file_read.h"
#include "foundation/host/text_lines.h"
#include "foundation/storage_layout.h"
#include "tarnwick_cgi.h"
#include "tarnwick_foundation.h"

namespace tw::oml {
namespace {

// Turns template text into a tree of Node values once, in OML_Init, and renders it later with the
// variables stored in the handle. Parse keeps a stack of open IF blocks whose frames say which
// branch receives the next nodes. Each setter replaces any earlier variable of the same name, its
// type included. OML_Execute walks the tree into a pending buffer, and Flush passes that buffer
// through the handle's filter into the finished output. Callback output goes straight into the
// finished output after a flush. For URL-table handles, the spans written by values go to
// KeepRedirectOnSite before the header and body are written.
constexpr size_t kMaxDepth = 64;
constexpr std::string_view kPathSuffix = ":path";

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// "$" followed by a name.
bool ValidName(const char *name) {
    // '$a_1' passes; '$1a', 'a' and a lone '$' fail.
    if (!name || name[0] != '$' || !IsNameStart(name[1])) return false;
    for (const char *p = name + 2; *p; ++p)
        if (!IsNameChar(*p)) return false;
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// "IF" operand: "$name", "!$name", "$name = text", "$name != text".
bool ParseCondition(std::string_view cond, Node &node) {
    // '$lang != en' gives text '$lang', op kNotEqual and operand 'en'. '!' is allowed only before
    // a bare name, so '!$x = y' fails. The operand is trimmed and may be empty.
    cond = Trim(cond);
    bool negate = !cond.empty() && cond.front() == '!';
    if (negate) cond = Trim(cond.substr(1));
    if (cond.size() < 2 || cond[0] != '$' || !IsNameStart(cond[1])) return false;
    size_t end = 2;
    while (end < cond.size() && IsNameChar(cond[end])) ++end;
    node.text = std::string(cond.substr(0, end));
    std::string_view rest = Trim(cond.substr(end));
    if (rest.empty()) {
        node.op = negate ? Node::kNotTruth : Node::kTruth;
        return true;
    }
    if (negate) return false;
    if (rest.starts_with("!=")) {
        node.op = Node::kNotEqual;
        rest.remove_prefix(2);
    } else if (rest.starts_with("=")) {
        node.op = Node::kEqual;
        rest.remove_prefix(1);
    } else {
        return false;
    }
    node.operand = std::string(Trim(rest));
    return true;
}

// The 1-based line of byte pos, used in parse messages.
int LineOf(std::string_view text, size_t pos) {
    int line = 1;
    for (size_t i = 0; i < pos && i < text.size(); ++i) line += text[i] == '\n';
    return line;
}

struct RenderContext {
    OML_HANDLE *h;
    std::string out;      // finished output
    std::string pending;  // template output not yet through the filter
    Spans value_spans;    // URL-table entries: where values were written
};

// A URL is ASCII once its values are encoded: no filter applies to it, so
// the recorded value spans stay exact.
bool Filtered(const RenderContext &ctx) { return ctx.h->filter && ctx.h->escape != Escape::kUrl; }

// Passes pending through the filter; when the filter returns nullptr, the bytes go in unchanged.
// This must run before anything writes to out directly, or the text would be reordered.
void Flush(RenderContext &ctx) {
    if (ctx.pending.empty()) return;
    size_t n = 0;
    char *converted = Filtered(ctx) ? ctx.h->filter(ctx.h, ctx.pending.data(), ctx.pending.size(), &n) : nullptr;
    if (converted) {
        ctx.out.append(converted, n);
        free(converted);
    } else {
        ctx.out += ctx.pending;
    }
    ctx.pending.clear();
}

// Printable value for comparisons: texts as set, numbers in decimal.
std::string PlainValue(const Var *v) {
    if (!v) return {};
    switch (v->type) {
    case OML_TYPE_TEXT:
    case OML_TYPE_RAW: return v->text;
    case OML_TYPE_FP: return {};
    default: return std::to_string(v->value);
    }
}

// A missing variable is false; a callback variable is always true.
bool Truth(const Var *v) {
    if (!v) return false;
    switch (v->type) {
    case OML_TYPE_TEXT:
    case OML_TYPE_RAW: return !v->text.empty();
    case OML_TYPE_FP: return true;
    default: return v->value == 1;  // conditions and numbers: 1 true, 2 false
    }
}

const Var *Lookup(const OML_HANDLE *h, std::string_view name) {
    auto it = h->vars.find(name);
    return it == h->vars.end() ? nullptr : &it->second;
}

// The byte just before the next write, looked up across both buffers. '/' followed by '${p:path}'
// with '/x' renders '/x', not '//x'.
char LastByte(const RenderContext &ctx) {
    if (!ctx.pending.empty()) return ctx.pending.back();
    return ctx.out.empty() ? '\0' : ctx.out.back();
}

void RenderVar(RenderContext &ctx, const Var &v, bool as_path) {
    // Offsets count out plus pending, and these match final output positions because URL-mode
    // handles are never filtered.
    const size_t start = ctx.out.size() + ctx.pending.size();
    switch (v.type) {
    case OML_TYPE_TEXT:
        if (as_path)
            AppendPathEncoded(ctx.pending, LastByte(ctx), v.text);
        else if (ctx.h->escape == Escape::kUrl)
            tw::cgi::PercentEncode(ctx.pending, v.text);  // whole: no ":", "/", "@" or "?" of its own
        else
            AppendHtmlEscaped(ctx.pending, v.text);
        break;
    case OML_TYPE_RAW:
        if (as_path)
            AppendPathEncoded(ctx.pending, LastByte(ctx), v.text);
        else
            ctx.pending += v.text;
        // Returning here skips the span record, so KeepRedirectOnSite never counts raw text as
        // made by values.
        return;  // trusted text: it may name a host
    case OML_TYPE_FP: {
        if (!v.fn) break;
        // Earlier text is flushed first so the callback's output lands after it. That output
        // bypasses the filter, and nothing is written if the memory stream cannot be opened.
        Flush(ctx);
        char *buf = nullptr;
        size_t len = 0;
        FILE *mem = open_memstream(&buf, &len);
        if (!mem) break;
        v.fn(ctx.h, mem, v.arg);
        fclose(mem);
        ctx.out.append(buf, len);
        free(buf);
        break;
    }
    default: ctx.pending += std::to_string(v.value);
    }
    const size_t end = ctx.out.size() + ctx.pending.size();
    // Only non-empty text and number values in URL mode are recorded.
    if (ctx.h->escape == Escape::kUrl && v.type != OML_TYPE_FP && end > start) ctx.value_spans.emplace_back(start, end);
}

void Render(RenderContext &ctx, const std::vector<Node> &nodes) {
    for (const Node &n : nodes) {
        switch (n.kind) {
        case Node::kText: ctx.pending += n.text; break;
        case Node::kVar:
            // A variable never set renders nothing.
            if (const Var *v = Lookup(ctx.h, n.text)) RenderVar(ctx, *v, n.as_path);
            break;
        case Node::kIf: {
            const Var *v = Lookup(ctx.h, n.text);
            bool yes = false;
            switch (n.op) {
            case Node::kTruth: yes = Truth(v); break;
            case Node::kNotTruth: yes = !Truth(v); break;
            case Node::kEqual: yes = PlainValue(v) == n.operand; break;
            case Node::kNotEqual: yes = PlainValue(v) != n.operand; break;
            }
            // Recursion depth is bounded by kMaxDepth, which is enforced while parsing.
            Render(ctx, yes ? n.then_branch : n.else_branch);
            break;
        }
        }
    }
}

Var *SetVar(OML_HANDLE *h, const char *name, int type) {
    if (!h || !ValidName(name)) return nullptr;
    // operator[] creates the entry when needed. Resetting it to Var{} drops the old text, number
    // and callback when a name is set again.
    Var &v = h->vars[name];
    v = Var{};
    v.type = type;
    return &v;
}

}  // namespace

void AppendHtmlEscaped(std::string &out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
}

// Each non-slash byte is percent-encoded on its own. 'a//b' after prev 'x' gives 'a/b', and '/b'
// after prev '/' gives 'b'.
void AppendPathEncoded(std::string &out, char prev, std::string_view text) {
    for (char c : text) {
        if (c == '/') {
            if (prev != '/') out += '/';
        } else {
            tw::cgi::PercentEncode(out, std::string_view(&c, 1));
        }
        prev = c;
    }
}

bool Parse(OML_HANDLE *h, std::string_view text) {
    struct Frame {
        Node *node;
        bool in_else;
    };
    std::vector<Node> root;
    std::vector<Frame> stack;
    // New nodes go to the top-level list, or to the then or else branch of the innermost open IF.
    auto current = [&]() -> std::vector<Node> & {
        if (stack.empty()) return root;
        Frame &f = stack.back();
        return f.in_else ? f.node->else_branch : f.node->then_branch;
    };
    auto literal = [&](std::string_view s) {
        std::vector<Node> &cur = current();
        // Adjacent literals merge into one text node.
        if (cur.empty() || cur.back().kind != Node::kText) cur.push_back(Node{});
        cur.back().text += s;
    };
    auto fail = [&](size_t pos, const char *what) {
        LOG_FileLine(TW_ErrorLog(), "OML_Init: %s in template %s line %d", what, h->source.c_str(),
                     LineOf(text, pos));
        return false;
    };
    size_t pos = 0;
    while (pos < text.size()) {
        size_t dollar = text.find('$', pos);
        if (dollar == std::string_view::npos) {
            literal(text.substr(pos));
            break;
        }
        literal(text.substr(pos, dollar - pos));
        size_t at = dollar + 1;
        char next = at < text.size() ? text[at] : '\0';
        // '$$' writes one '$'.
        if (next == '$') {
            literal("$");
            pos = at + 1;
        } else if (next == '[') {
            size_t close = text.find(']', at);
            if (close == std::string_view::npos) return fail(dollar, "unterminated directive");
            std::string_view dir = Trim(text.substr(at + 1, close - at - 1));
            pos = close + 1;
            // 'IF' needs a following space or tab, so 'IFX' is an unknown directive.
            if (dir.starts_with("IF ") || dir.starts_with("IF\t")) {
                if (stack.size() >= kMaxDepth) return fail(dollar, "blocks nested too deeply");
                Node node;
                node.kind = Node::kIf;
                if (!ParseCondition(dir.substr(3), node)) return fail(dollar, "malformed IF condition");
                std::vector<Node> &cur = current();
                cur.push_back(std::move(node));
                // The frame points into cur. Nothing is added to cur until this IF's ENDIF pops
                // the frame, because nodes go into its branches meanwhile, so the pointer stays
                // valid.
                stack.push_back(Frame{&cur.back(), false});
            } else if (dir == "ELSE") {
                // A second ELSE in the same block fails too.
                if (stack.empty() || stack.back().in_else) return fail(dollar, "ELSE without IF");
                stack.back().in_else = true;
            } else if (dir == "ENDIF") {
                if (stack.empty()) return fail(dollar, "ENDIF without IF");
                stack.pop_back();
            } else {
                return fail(dollar, "unknown directive");
            }
        } else if (next == '{') {
            size_t close = text.find('}', at);
            std::string name = "$";
            if (close != std::string_view::npos) name += text.substr(at + 1, close - at - 1);
            Node node;
            node.kind = Node::kVar;
            // '${x:path}' reads as the name '$x:path', sets as_path and leaves '$x'. A missing '}'
            // or a bad name fails.
            node.as_path = std::string_view(name).ends_with(kPathSuffix);
            if (node.as_path) name.resize(name.size() - kPathSuffix.size());
            if (close == std::string_view::npos || !ValidName(name.c_str()))
                return fail(dollar, "malformed ${name}");
            node.text = std::move(name);
            current().push_back(std::move(node));
            pos = close + 1;
        } else if (IsNameStart(next)) {
            size_t end = at + 1;
            while (end < text.size() && IsNameChar(text[end])) ++end;
            Node node;
            node.kind = Node::kVar;
            node.text = std::string(text.substr(dollar, end - dollar));
            current().push_back(std::move(node));
            pos = end;
        } else {
            // A '$' before any other byte stays literal, as in '$5'.
            literal("$");
            pos = at;
        }
    }
    if (!stack.empty()) return fail(text.size(), "IF without ENDIF");
    // h->nodes is replaced only when the whole text has parsed.
    h->nodes = std::move(root);
    return true;
}

}  // namespace tw::oml

using tw::oml::Var;

// Returns -1 for bad arguments or no memory, 1 for an unreadable file, 2 for a parse error, and 0
// with *handle set otherwise. Without OML_MODE_FILE, path is the template text itself. vars ends
// at the first entry with a null name.
extern "C" int OML_Init(const char *path, int mode, OML_HANDLE **handle, const OML_VAR *vars) {
    if (!handle) return -1;
    *handle = nullptr;
    if (!path) return -1;
    auto *h = new (std::nothrow) OML_HANDLE;
    if (!h) return -1;
    h->mode = mode;
    std::string text;
    if (mode & OML_MODE_FILE) {
        h->source = path;
        char *cached = nullptr;  // belongs to the file cache
        int len = 0;
        if (MSHM_FileRead(path, &cached, &len, 1) != 0 || !cached || len < 0) {
            LOG_FileLine(TW_ErrorLog(), "OML_Init: cannot read template %s", path);
            delete h;
            return 1;
        }
        text.assign(cached, static_cast<size_t>(len));
    } else {
        h->source = "(text)";
        text = path;
    }
    if (!tw::oml::Parse(h, text)) {
        delete h;
        return 2;
    }
    for (const OML_VAR *v = vars; v && v->name; ++v) {
        // Text and raw entries take their string; all others go through OML_VarbAppend with their
        // value.
        if (v->type == OML_TYPE_TEXT || v->type == OML_TYPE_RAW) {
            if (auto *var = tw::oml::SetVar(h, v->name, v->type)) var->text = v->text ? v->text : "";
        } else {
            OML_VarbAppend(h, v->name, v->type, v->value);
        }
    }
    *handle = h;
    return 0;
}

extern "C" int OML_StrSet(OML_HANDLE *h, const char *name, const char *text) {
    Var *v = tw::oml::SetVar(h, name, OML_TYPE_TEXT);
    if (!v) return -1;
    v->text = text ? text : "";
    return 0;
}

extern "C" int OML_RawSet(OML_HANDLE *h, const char *name, const char *text) {
    Var *v = tw::oml::SetVar(h, name, OML_TYPE_RAW);
    if (!v) return -1;
    v->text = text ? text : "";
    return 0;
}

extern "C" int OML_IntSet(OML_HANDLE *h, const char *name, int value) {
    return OML_VarbAppend(h, name, OML_TYPE_INT, value);
}

extern "C" int OML_StrFmtSet(OML_HANDLE *h, const char *name, const char *fmt, ...) {
    if (!fmt) return -1;
    va_list ap;
    va_start(ap, fmt);
    char *text = nullptr;
    int n = vasprintf(&text, fmt, ap);
    va_end(ap);
    if (n < 0) return -1;
    int rc = OML_StrSet(h, name, text);
    free(text);
    return rc;
}

extern "C" int OML_StrDup(OML_HANDLE *h, const char *name, const char *text, size_t len) {
    Var *v = tw::oml::SetVar(h, name, OML_TYPE_TEXT);
    if (!v) return -1;
    // Reads at most len bytes, stopping at a NUL; a null text leaves the variable empty.
    if (text) v->text.assign(text, strnlen(text, len));
    return 0;
}

extern "C" int OML_VarbAppend(OML_HANDLE *h, const char *name, int type, int value) {
    switch (type) {
    case OML_TYPE_TEXT:
    case OML_TYPE_RAW:
    case OML_TYPE_INT:
    case OML_TYPE_COND:
    case OML_TYPE_SELECT:
    case OML_TYPE_FP: break;
    default: return -1;
    }
    Var *v = tw::oml::SetVar(h, name, type);
    if (!v) return -1;
    // Only INT, COND and SELECT keep value. Text, raw and callback variables created here start
    // empty or without a function.
    if (type != OML_TYPE_TEXT && type != OML_TYPE_RAW && type != OML_TYPE_FP) v->value = value;
    return 0;
}

// Reads 'name=value' lines: the name is trimmed and the value kept as written. Lines with no '='
// or starting with '#' are skipped. Unknown names become raw text, and names failing ValidName are
// dropped by OML_RawSet. Mode 1 also overrides existing variables, texts as raw and numbers by
// atoi.
extern "C" int OML_VarbLoad(OML_HANDLE *h, int mode, const char *path) {
    if (!h || !path) return -1;
    char *buf = nullptr;
    int len = 0;
    if (tw::ReadFileCapped(path, tw::layout::kTemplateVarsCap, &buf, &len) != 0 || len < 0) return -1;
    std::string_view text(buf, static_cast<size_t>(len));
    while (!text.empty()) {
        std::string_view line = tw::WithoutCR(tw::NextLine(text));
        size_t eq = line.find('=');
        std::string_view left = tw::oml::Trim(line.substr(0, eq));
        if (eq == std::string_view::npos || left.empty() || left.front() == '#') continue;
        std::string name(left);
        std::string value(line.substr(eq + 1));
        auto it = h->vars.find(name);
        if (it == h->vars.end()) {
            OML_RawSet(h, name.c_str(), value.c_str());
        } else if (mode == 1) {
            Var &v = it->second;
            if (v.type == OML_TYPE_TEXT || v.type == OML_TYPE_RAW) {
                v.type = OML_TYPE_RAW;
                v.text = value;
            } else if (v.type != OML_TYPE_FP) {
                v.value = atoi(value.c_str());
            }
        }
    }
    free(buf);
    return 0;
}

extern "C" int OML_FPSet(OML_HANDLE *h, const char *name, OML_FP_FUNC fn, void *arg) {
    Var *v = tw::oml::SetVar(h, name, OML_TYPE_FP);
    if (!v) return -1;
    v->fn = fn;
    v->arg = arg;
    return 0;
}

// A null fn removes the filter.
extern "C" int OML_FilterSet(OML_HANDLE *h, OML_FILTER_FUNC fn) {
    if (!h) return -1;
    h->filter = fn;
    return 0;
}

extern "C" int OML_TextCharsetSet(OML_HANDLE *h, const char *charset) {
    if (!h) return -1;
    h->text_charset = charset ? charset : "";
    return 0;
}

extern "C" int OML_DispCharsetSet(OML_HANDLE *h, const char *charset) {
    if (!h) return -1;
    h->disp_charset = charset ? charset : "";
    return 0;
}

extern "C" const char *OML_TextCharsetGet(const OML_HANDLE *h) { return h ? h->text_charset.c_str() : ""; }
extern "C" const char *OML_DispCharsetGet(const OML_HANDLE *h) { return h ? h->disp_charset.c_str() : ""; }

// Renders everything before writing, so the header comes after the redirect check. The header is
// written only in OML_MODE_HEADER mode and names the display charset, or else the text charset. A
// kind of 0 takes the process default.
extern "C" int OML_Execute(OML_HANDLE *h, FILE *out) {
    if (!h) return -1;
    if (!out) out = stdout;
    tw::oml::RenderContext ctx{h, {}, {}, {}};
    tw::oml::Render(ctx, h->nodes);
    tw::oml::Flush(ctx);
    if (h->escape == tw::oml::Escape::kUrl) tw::oml::KeepRedirectOnSite(ctx.out, ctx.value_spans);
    if (h->mode & OML_MODE_HEADER) {
        const char *cs = !h->disp_charset.empty() ? h->disp_charset.c_str() : h->text_charset.c_str();
        tw::oml::WriteHeader(out, h->header_kind ? h->header_kind : tw::oml::DefaultHeaderKind(), cs);
    }
    if (!ctx.out.empty() && fwrite(ctx.out.data(), 1, ctx.out.size(), out) != ctx.out.size()) return -1;
    return fflush(out) == 0 ? 0 : -1;
}

extern "C" void OML_Close(OML_HANDLE *h) { delete h; }
