// The shared steps of the page programs (see site.h).
#include "tools/cgi/site.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/storage_layout.h"
#include "tarnwick_folders.h"
#include "tarnwick_mailstore.h"
#include "tarnwick_web.h"

namespace twsite {

// The result of MCGI_Entry is not used here; login.cgi calls it itself with 1 and tests for 1.
void EnterPage(const char *program) { MCGI_Entry(0, program); }

bool IsPost() {
    const char *method = getenv("REQUEST_METHOD");
    return method && strcmp(method, "POST") == 0;
}

// A missing variable and an empty one both come back as "", which is why action.cgi asks
// MCGI_VarStrGet directly to tell them apart.
std::string Var(const char *name, int index) {
    const char *v = MCGI_VarStrGet(name, index);
    return v ? v : "";
}

// Returns the name only when it is a valid mailbox name and the user has a folder record for it;
// otherwise it returns "", which the pages report as no such folder.
std::string KnownFolder(const std::string &xname) {
    if (!MBX_IsMboxNameValid(xname.c_str())) return "";
    FolderRecord *rec = folder_get(session.user_addr, xname.c_str());
    if (!rec) return "";
    free(rec);
    return xname;
}

std::string RequestFolder(const char *name) {
    std::string x = Var(name);
    // An absent or empty variable means "@", the folder that login.cgi sends users to.
    return KnownFolder(x.empty() ? "@" : x);
}

OML_HANDLE *OpenPage(const char *name) {
    OML_HANDLE *h = nullptr;
    MCGI_OMLInit(name, OML_MODE_FILE | OML_MODE_HEADER, &h, nullptr, MCGI_OML_PRINT | MCGI_OML_EXIT);
    return h;
}

// The result becomes the program's exit status: 0 when the page was written, 1 otherwise; stdout
// is flushed before main returns.
int SendPage(OML_HANDLE *h) {
    int rc = OML_Execute(h, stdout);
    OML_Close(h);
    fflush(stdout);
    return rc == 0 ? 0 : 1;
}

// Executes one template without a header again and again into a memory stream, one row per call of
// fill, until fill returns false or a row fails; if the stream cannot be opened, fill is never
// called and the result is empty.
std::string RenderRows(const char *name, const std::function<bool(OML_HANDLE *)> &fill) {
    OML_HANDLE *h = nullptr;
    MCGI_OMLInit(name, OML_MODE_FILE, &h, nullptr, MCGI_OML_PRINT | MCGI_OML_EXIT);
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    if (mem) {
        while (fill(h))
            if (OML_Execute(h, mem) != 0) break;
        fclose(mem);
    }
    OML_Close(h);
    std::string rows(buf ? buf : "", len);
    free(buf);
    return rows;
}

std::string FolderOptions(const std::string &selected, const std::string &skip) {
    int count = 0;
    FolderRecord *recs = folder_load_all(session.user_addr, &count, 0);
    int i = 0;
    std::string rows = RenderRows("folder_option.dat", [&](OML_HANDLE *h) {
        while (recs && i < count && (!recs[i].xdir[0] || skip == recs[i].xdir)) ++i;
        if (!recs || i >= count) return false;
        const FolderRecord &r = recs[i++];
        OML_StrSet(h, "$xname", r.xdir);
        OML_StrSet(h, "$title", r.title);
        OML_VarbAppend(h, "$if_selected", OML_TYPE_COND, selected == r.xdir ? 1 : 2);
        return true;
    });
    if (recs) folder_unload_all(recs);
    return rows;
}

// The URL table in the session's form directory provides the target named by url_id; defaults are
// set first, and vars override them.
int Redirect(const char *url_id, const std::vector<std::pair<const char *, std::string>> &vars) {
    std::string path = std::string(session.form_dir) + "/" + tw::layout::kUrlTable;
    OML_HANDLE *h = nullptr;
    // When the table or entry cannot be opened, a bare HTML error is written and 1 is returned.
    if (OML_URLInit(path.c_str(), url_id, 0, &h, 0) != 0) {
        OML_HeaderPrint(OML_HEADER_HTML);
        fputs("Missing System URL.", stdout);
        return 1;
    }
    form_setdefault(h);
    for (const auto &[name, value] : vars) OML_StrSet(h, name, value.c_str());
    // 303: the browser follows with a GET, so a reload never repeats a POST.
    fputs("Status: 303 See Other\n", stdout);
    int rc = OML_Execute(h, stdout);
    OML_Close(h);
    fflush(stdout);
    return rc == 0 ? 0 : 1;
}

int SendError(const char *message) {
    OML_HANDLE *h = OpenPage("error.dat");
    OML_StrSet(h, "$message", message);
    return SendPage(h);
}

std::string PageURL(const char *page) {
    const char *script = getenv("SCRIPT_NAME");
    const char *slash = script ? strrchr(script, '/') : nullptr;
    // Keeps the script's directory with its slash: SCRIPT_NAME "/cgi/login.cgi" and "mailbox.cgi"
    // give "/cgi/mailbox.cgi"; without a slash, the page name alone is returned.
    return slash ? std::string(script, static_cast<size_t>(slash - script) + 1) + page : page;
}

std::string UrlEscape(const std::string &text) {
    char *e = MCGI_URIEscapeStr(text.c_str());
    std::string out = e ? e : "";
    free(e);
    return out;
}

std::string SizeText(long bytes) {
    char buf[32];
    if (bytes < 1024) snprintf(buf, sizeof buf, "%ld B", bytes);
    else if (bytes < 1024L * 1024) snprintf(buf, sizeof buf, "%ld KB", (bytes + 1023) / 1024);
    else snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return buf;
}

std::string DateText(long when) {
    char buf[32];
    time_t t = when;
    struct tm tm;
    // Shown in UTC: 0 gives "1970-01-01 00:00", and a time that gmtime_r cannot convert gives "".
    if (!gmtime_r(&t, &tm) || !strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm)) return "";
    return buf;
}

}  // namespace twsite
