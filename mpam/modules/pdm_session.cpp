// Built-in data source pdm_session: what names the web session of a page
// request, the URL key of the request variable "ximkey" or else the cookie
// headers of the environment and of the request variables. The log lines
// show the keys masked: a logged session key would open the session to
// whoever reads the log.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/host/secret_text.h"
#include "mpam/modules/ident_records.h"
#include "tarnwick_cgi.h"
#include "tarnwick_mpam.h"

namespace {

std::string Masked(std::string_view secret) {
    std::string text(secret);
    std::string out(text.size() + 1, '\0');
    tw::MaskSecret(text.c_str(), out.data(), out.size());
    out.resize(strlen(out.c_str()));
    return out;
}

// A cookie header with every value masked and the names kept.
std::string MaskedCookies(std::string_view header) {
    std::string out;
    while (!header.empty()) {
        size_t end = header.find(';');
        std::string_view piece = header.substr(0, end);
        size_t eq = piece.find('=');
        out += eq == std::string_view::npos ? Masked(piece)
                                            : std::string(piece.substr(0, eq + 1)) + Masked(piece.substr(eq + 1));
        if (end == std::string_view::npos) break;
        out += ';';
        header.remove_prefix(end + 1);
    }
    return out;
}

const char *NonEmpty(const char *s) { return (s && *s) ? s : nullptr; }

int Create(MPAM_HANDLE *handle, void **ident, int, int, const char **) {
    if (const char *url_key = NonEmpty(MCGI_VarStrGet("ximkey", 0))) {
        MPAM_Log("pdm_session:ximkey:%s", Masked(url_key).c_str());
        return tw::modules::CreateIdent(handle, ident, tw::modules::IdentKind::kSession, nullptr, nullptr, url_key);
    }
    const char *env_cookie = NonEmpty(getenv("HTTP_COOKIE"));
    if (env_cookie) MPAM_Log("pdm_session:cookie from env var:%s", MaskedCookies(env_cookie).c_str());
    const char *cgi_cookie = NonEmpty(MCGI_VarStrGet("HTTP_COOKIE", 0));
    if (cgi_cookie) MPAM_Log("pdm_session:cookie from cgi var:%s", MaskedCookies(cgi_cookie).c_str());
    return tw::modules::CreateIdent(handle, ident, tw::modules::IdentKind::kSession, env_cookie, cgi_cookie);
}

int Clear(MPAM_HANDLE *handle, void *ident, int, int, const char **) { return tw::modules::ClearIdent(handle, ident); }

}  // namespace

extern "C" {
MPAM_DS_MODULE _pdm_session = {Create, Clear, nullptr, "pdm_session"};
}  // extern "C"
