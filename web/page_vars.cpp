// The standard variables of every page (form_setdefault): who the user is,
// the anti-forgery values, the URL key, servers, level, feature switches,
// browser conditions, the colour scheme, the header and footer callbacks
// and the site's variable files; and MCGI_OMLInit, which opens a page of
// the form directory with them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"
#include "tarnwick_web.h"
#include "web/page_vars.h"

namespace {

struct Default {
    const char *name;
    int value;
};
constexpr Default kConditions[] = {
    {"$IF_PUB_DC", 2},     {"$IF_PUB_ADB", 2},    {"$IF_PUB_CAL", 2},     {"$IF_CAL_SMS", 2},
    {"$IF_CAL_SHARE", 1},  {"$IF_CLASS_CAL", 2},  {"$IF_ONLINE", 2},      {"$IF_MOBILE", 2},
    {"$IF_CALENDAR", 2},   {"$IF_GROUP", 2},      {"$IF_SEARCH", 2},      {"$IF_SPELL_CHK", 2},
    {"$IF_COLLEGE", 2},    {"$IF_COMPACT_JS", 1}, {"$IF_V45_ONLINE", 2},  {"$IF_FOLDER_PUB", 1},
    {"$IF_MULTI_LANG", 2}, {"$IF_SMS_MODULE", 2}, {"$IF_LANG_CHT", 2},    {"$IF_LANG_CHS", 2},
    {"$IF_LANG_EN", 2},    {"$IF_LANG_JP", 2},    {"$IF_LANG_SCHT", 2},   {"$IF_LANG_SCHS", 2},
    {"$IF_LANG_SEN", 2},   {"$IF_LANG_SJP", 2}};

// Text sets whose conversion to another display set the header and footer
// install.
constexpr const char *kFilteredSets[] = {"gb2312",     "iso-2022-jp", "big5",      "iso-8859-1",
                                         "iso-8859-2", "iso-8859-3",  "iso-8859-4"};

// A header whose template names "$HEADER_FP" again would recurse without
// end; deeper than this, the callbacks write nothing.
constexpr int kMaxNesting = 4;
int g_nesting = 0;

int RenderPart(OML_HANDLE *page, FILE *out, const char *file) {
    if (g_nesting >= kMaxNesting) return -1;
    std::string path = std::string(session.form_dir) + "/" + file;
    OML_HANDLE *h = nullptr;
    if (OML_Init(path.c_str(), OML_MODE_FILE, &h, nullptr) != 0) {
        fputs("Missing system file.", out);
        return -1;
    }
    const char *text = OML_TextCharsetGet(page), *disp = OML_DispCharsetGet(page);
    if (strcasecmp(text, disp) != 0)
        for (const char *set : kFilteredSets)
            if (strcasecmp(text, set) == 0) OML_FilterSet(h, OML_CharsetFilter);
    OML_TextCharsetSet(h, text);
    OML_DispCharsetSet(h, disp);
    ++g_nesting;
    form_setdefault(h);
    int rc = OML_Execute(h, out);
    --g_nesting;
    OML_Close(h);
    return rc == 0 ? 0 : -1;
}

int HeaderPart(OML_HANDLE *h, FILE *out, void *) { return RenderPart(h, out, tw::layout::kPageHeader); }
int FooterPart(OML_HANDLE *h, FILE *out, void *) { return RenderPart(h, out, tw::layout::kPageFooter); }

void SetScheme(OML_HANDLE *h, const char *language) {
    for (int i = 1; i <= 8; ++i) {
        char key[48], name[16];
        if (Preference.scheme >= 1)
            snprintf(key, sizeof key, "SCHEME%d_%02d", Preference.scheme, i);
        else
            snprintf(key, sizeof key, "SCHEME_%02d", i);
        snprintf(name, sizeof name, "$SCHEME_%02d", i);
        const char *value = lang_env(language, key);
        OML_StrSet(h, name, value ? value : "");
    }
}

}  // namespace

namespace tw::web {

int PageHeaderKind(const char *language) {
    if (strncmp(language, "imw", 3) == 0) return OML_HEADER_HANDSET1;
    if (strncmp(language, "wdz", 3) == 0) return OML_HEADER_HANDSET2;
    return 0;
}

}  // namespace tw::web

extern "C" void form_setdefault(OML_HANDLE *h) {
    if (!h) return;
    if (!*OML_DispCharsetGet(h)) OML_DispCharsetSet(h, Preference.charset_web);
    if (!*OML_TextCharsetGet(h)) OML_TextCharsetSet(h, Preference.charset_web);
    if (int kind = tw::web::PageHeaderKind(Preference.language)) OML_HeaderSet(h, kind);

    for (const Default &d : kConditions) OML_VarbAppend(h, d.name, OML_TYPE_COND, d.value);
    OML_FPSet(h, "$HEADER_FP", HeaderPart, nullptr);
    OML_FPSet(h, "$FOOTER_FP", FooterPart, nullptr);

    OML_StrSet(h, "$uid", session.user_addr);
    OML_StrSet(h, "$uemail", session.login_addr);
    OML_IntSet(h, "$magic", session.init_random);
    OML_IntSet(h, "$crumb", session.crumb);
    OML_StrSet(h, "$adv", "");
    OML_StrSet(h, "$adv2", "");
    OML_StrSet(h, "$ximkey", session.url_key);
    OML_StrSet(h, "$proto", session.proto);
    OML_StrSet(h, "$homesrv", session.my_hostname);
    OML_StrSet(h, "$infosrv", GINI ? GINI->INFOSRV : "");
    OML_VarbAppend(h, "$ulevel", OML_TYPE_SELECT, session.ulevel);
    OML_VarbAppend(h, "$ifmd", OML_TYPE_COND, isMultiDomain() == 1 ? 1 : 2);
    MCGI_GetBrowserTypeDetail(nullptr, h, nullptr, nullptr);

    // Language files are named by a listed code only.
    const char *language = TW_ListedLanguage(Preference.language[0] ? Preference.language : nullptr);
    SetScheme(h, language);

    char path[TW_PATH_MAX];
    if (TW_Path(path, sizeof path, tw::layout::kSiteVarFile) > 0) {
        OML_VarbLoad(h, 1, path);
        if (*language) {
            std::string per_language = std::string(path) + "." + language;
            OML_VarbLoad(h, 1, per_language.c_str());
        }
    }
}

extern "C" int MCGI_OMLInit(const char *template_name, int mode, OML_HANDLE **h, const OML_VAR *vars, int flags) {
    std::string path = template_name ? template_name : "";
    // A template name is joined to the form directory and may come from a
    // request: a ".." component could open a file outside it.
    int rc = -1;
    if (!(flags & MCGI_OML_PATH) && tw::HasDotDotComponent(path)) {
        if (h) *h = nullptr;
        LOG_FileLine(TW_ErrorLog(), "MCGI_OMLInit: template name with \"..\" refused");
    } else {
        if (!(flags & MCGI_OML_PATH)) path = std::string(session.form_dir) + "/" + path;
        rc = OML_Init(path.c_str(), mode, h, vars);
    }
    if (rc == 0) {
        form_setdefault(*h);
        return 0;
    }
    if (flags & MCGI_OML_PRINT) {
        int kind = tw::web::PageHeaderKind(Preference.language);
        OML_HeaderPrint(kind ? kind : OML_HEADER_HTML);
        fputs("Missing System File.", stdout);
        fflush(stdout);
    }
    if (flags & MCGI_OML_EXIT) exit(1);
    return rc;
}
