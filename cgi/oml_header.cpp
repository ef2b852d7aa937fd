// The HTTP response header of pages: the content type of each header kind
// (32 HTML, 64 and 128 the two handset mark-ups), the process default kind,
// the rule that the header is ended once per process, and the header of the
// core's failed-start page (the hook of foundation/hooks.h). Every page
// header says "Referrer-Policy: no-referrer": a page may carry the session
// key in its URL, and links in a shown message lead to other sites.
#include <cstdio>

#include "cgi/oml_internal.h"
#include "foundation/hooks.h"
#include "tarnwick_cgi.h"

namespace tw::oml {
namespace {

struct HeaderState {
    int default_kind = OML_HEADER_HTML;
    bool ended = false;
};

HeaderState &State() {
    static HeaderState state;
    return state;
}

const char *ContentType(int kind) {
    switch (kind) {
    case OML_HEADER_HANDSET1: return "text/vnd.wap.wml";
    case OML_HEADER_HANDSET2: return "application/vnd.wap.xhtml+xml";
    default: return "text/html";
    }
}

bool ValidKind(int kind) {
    return kind == OML_HEADER_HTML || kind == OML_HEADER_HANDSET1 || kind == OML_HEADER_HANDSET2;
}

// Character-set names go into a header line: letters, digits and "-_.:" only.
bool SafeCharset(const char *cs) {
    if (!cs || !*cs) return false;
    for (const char *p = cs; *p; ++p) {
        char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == '.' || c == ':'))
            return false;
    }
    return true;
}

}  // namespace

int DefaultHeaderKind() { return State().default_kind; }

bool HeaderEnded() { return State().ended; }

bool WriteHeader(FILE *out, int kind, const char *charset) {
    HeaderState &s = State();
    if (out == stdout) {
        if (s.ended) return false;
        s.ended = true;
    }
    if (SafeCharset(charset))
        fprintf(out, "Content-Type: %s; charset=%s\n", ContentType(kind), charset);
    else
        fprintf(out, "Content-Type: %s\n", ContentType(kind));
    fputs("Referrer-Policy: no-referrer\n\n", out);
    return true;
}

}  // namespace tw::oml

extern "C" int OML_HeaderSet(OML_HANDLE *h, int kind) {
    if (!tw::oml::ValidKind(kind)) return -1;
    if (h)
        h->header_kind = kind;
    else
        tw::oml::State().default_kind = kind;
    return 0;
}

extern "C" int OML_HeaderPrint(int kind) {
    if (!tw::oml::ValidKind(kind)) kind = tw::oml::DefaultHeaderKind();
    bool written = tw::oml::WriteHeader(stdout, kind, nullptr);
    fflush(stdout);
    return written ? 0 : 1;
}

namespace tw::hooks {

void EndFailurePageHeader() { OML_HeaderPrint(OML_HEADER_HTML); }

}  // namespace tw::hooks
