// The URL table ZELURL.dat and redirects. Each line of the table is an
// identifier, white space and a URL template; an entry opens as a template
// that renders "Location: <url>" and the blank line ending the header.
// Text values rendered into a URL are percent-encoded whole (or as a path
// with "${name:path}"), so that no request value can add header lines or
// change the URL's structure; a scheme or host that values made must pass
// the site check (cgi_site.cpp, applied as the template renders), or the
// redirect stays on this site.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cgi/cgi_request.h"
#include "cgi/oml_internal.h"
#include "foundation/host/text_lines.h"
#include "foundation/storage_layout.h"
#include "tarnwick_cgi.h"
#include "tarnwick_foundation.h"

// The standard page variables live with the page code; redirects apply
// them when that code is part of the program.
extern "C" void form_setdefault(OML_HANDLE *h) __attribute__((weak));

namespace {

// The URL template of entry id, or false when the table has none.
bool FindEntry(std::string_view table, std::string_view id, std::string &url) {
    while (!table.empty()) {
        std::string_view line = tw::WithoutCR(tw::NextLine(table));
        size_t sep = line.find_first_of(" \t");
        if (sep == std::string_view::npos || line.front() == '#' || line.substr(0, sep) != id) continue;
        std::string_view rest = line.substr(sep);
        size_t start = rest.find_first_not_of(" \t");
        if (start == std::string_view::npos) return false;
        rest = rest.substr(start);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
        url.assign(rest);
        return true;
    }
    return false;
}

}  // namespace

extern "C" int OML_URLInit(const char *path, const char *url_id, int mode, OML_HANDLE **handle,
                           int /*reserved*/) {
    if (!handle) return -1;
    *handle = nullptr;
    if (!path || !url_id || !*url_id) return -1;
    char *table = nullptr;  // belongs to the file cache
    int len = 0;
    if (MSHM_FileRead(path, &table, &len, 1) != 0 || !table || len < 0) {
        LOG_FileLine(TW_ErrorLog(), "OML_URLInit: cannot read URL table %s", path);
        return 1;
    }
    std::string url;
    bool found = FindEntry(std::string_view(table, static_cast<size_t>(len)), url_id, url);
    if (!found) {
        LOG_FileLine(TW_ErrorLog(), "OML_URLInit: no entry %s in %s", url_id, path);
        return 1;
    }
    std::string text = "Location: " + url + "\n\n";
    int rc = OML_Init(text.c_str(), mode & ~(OML_MODE_FILE | OML_MODE_HEADER), handle, nullptr);
    if (rc != 0) return rc;
    (*handle)->source = std::string(path) + " entry " + url_id;
    (*handle)->escape = tw::oml::Escape::kUrl;
    return 0;
}

extern "C" int MCGI_URLGo(const char *url_id, int flags) {
    char path[TW_PATH_MAX];
    int rc = -1;
    OML_HANDLE *h = nullptr;
    if (snprintf(path, sizeof path, "%s/%s", session.form_dir, tw::layout::kUrlTable) < static_cast<int>(sizeof path))
        rc = OML_URLInit(path, url_id, 0, &h, 0);
    if (rc != 0) {
        if (flags & 4) {
            OML_HeaderPrint(0);
            fputs("Missing System URL.", stdout);
            fflush(stdout);
        }
        if (flags & 8) exit(1);
        return rc;
    }
    if (form_setdefault) form_setdefault(h);
    rc = OML_Execute(h, stdout);
    OML_Close(h);
    return rc;
}
