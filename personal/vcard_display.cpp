// Showing a vCard on a page: a received card read into an entry, or an
// entry the caller holds, written through a display template to standard
// output. Every value goes through the page text converter, which escapes
// HTML, and a URL or photo value that is not an http, https or ftp address
// counts as empty, so a card can bring neither markup nor a script link
// into the page.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/storage_layout.h"
#include "personal/vcard_template.h"
#include "tarnwick_cgi.h"
#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"

namespace {

using tw::vcard::FieldView;

std::string_view Link(std::string_view v) { return tw::vcard::IsLink(v) ? v : std::string_view(); }

void Show(const ADB_ENTRY &e, std::string_view tmpl) {
    const tw::vcard::Var vars[] = {
        {"FNAME", FieldView(e.UFNAME)},
        {"NICKNAME", FieldView(e.UID)},
        {"BIRTHDAY", FieldView(e.UBIRTHDAY)},
        {"EMAIL", FieldView(e.UEMAIL)},
        {"COMPANY_NAME", FieldView(e.UCOMPANY)},
        {"PHOTO", Link(FieldView(e.UPHOTO))},
        {"COUNTRY", FieldView(e.UCOUNTRY)},
        {"CITY", FieldView(e.UCITY)},
        {"URL", Link(FieldView(e.UURL))},
        {"COMPANY_URL", Link(FieldView(e.UCOMPANY_URL))},
        {"HOME_TEL", FieldView(e.UHOME_TEL)},
        {"COMPANY_ADDR", FieldView(e.UCOMPANY_ADDR)},
        {"COMPANY_TEL", FieldView(e.UOFFICE_TEL)},
        {"COMPANY_FAX", FieldView(e.UFAX)},
        {"MEMO", FieldView(e.UMEMO)},
        {"ADDRESS", FieldView(e.UADDRESS)},
    };
    str_convert(nullptr, 0);
    tw::vcard::Rules rules{false, false, [](std::string &out, const tw::vcard::Var &v) {
                               std::string value(v.value);
                               const char *shown = str_convert(value.c_str(), 0);
                               if (shown) out += shown;
                           }};
    std::string page;
    tw::vcard::Expand(tmpl, vars, rules, page);
    fwrite(page.data(), 1, page.size(), stdout);
}

}  // namespace

extern "C" {

void disp_vcard(char *vcard, const char *template_text) {
    if (!vcard || !template_text) return;
    ADB_ENTRY e;
    memset(&e, 0, sizeof e);
    vcard_to_entry(vcard, &e);
    Show(e, template_text);
}

void show_vcard(const ADB_ENTRY *entry) {
    if (!entry) return;
    char path[TW_PATH_MAX];
    snprintf(path, sizeof path, "%s/%s", session.form_dir, tw::layout::kVcardTemplate);
    char *text = nullptr;
    int len = 0;
    if (MSHM_FileRead(path, &text, &len, 0) != 0 || !text || len <= 0) {
        LOG_FileLine(TW_ErrorLog(), "show_vcard() cannot open %s", path);
        return;
    }
    Show(*entry, std::string_view(text, static_cast<size_t>(len)));
}

}  // extern "C"
