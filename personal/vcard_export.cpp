// vCard 3.0 text of an address-book entry: the language's attachment
// template expanded with the entry, or a built-in set of properties when
// there is no template. The card's e-mail address is always the login
// address. A line break inside a value is written as the vCard escape "\n",
// so no value can add a property or end the card.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "personal/vcard_template.h"
#include "tarnwick_cgi.h"
#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"

namespace {

// Result buffer sizes for the template and built-in cards (Result cuts to one byte less).
// kValueMax limits each template value, and the N line of the built-in card, before line breaks
// are escaped.
constexpr size_t kTemplateResult = 16384;
constexpr size_t kBuiltinResult = 8192;
constexpr size_t kValueMax = 511;

// addr2vcard and vcard_gen2 return pointers into these static buffers, so each call overwrites the
// text an earlier call returned from the same buffer.
char g_template_text[kTemplateResult];
char g_builtin_text[kBuiltinResult];

using tw::vcard::FieldView;

// A value on one line: CR LF, CR and LF become the two characters "\n".
std::string OneLine(std::string_view v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\r' || v[i] == '\n') {
            // A CR LF pair counts as one break: "a\r\nb\rc" gives a, the escape, b, the escape, c,
            // two escapes rather than three.
            if (v[i] == '\r' && i + 1 < v.size() && v[i + 1] == '\n') ++i;
            out += "\\n";
        } else {
            out += v[i];
        }
    }
    return out;
}

// The user's mail character set is ISO-2022-JP: values go from Shift-JIS
// to JIS.
bool ToJis() { return strncasecmp(Preference.charset_enc, "iso-2022-jp", 11) == 0; }

// The output buffer is eight times the input plus 16 bytes. A negative result from MLG_JPSjis2Jis
// returns the text unconverted; otherwise the result ends at the first zero byte within the n
// bytes written.
std::string Jis(const std::string &text) {
    std::string out(text.size() * 8 + 16, '\0');
    int n = MLG_JPSjis2Jis(text.c_str(), out.data(), out.size());
    if (n < 0) return text;
    out.resize(strnlen(out.data(), static_cast<size_t>(n)));
    return out;
}

std::string ExpandTemplate(const ADB_ENTRY &e, std::string_view tmpl) {
    // UGENDER is one character; when it is zero the value is empty, so an $IF_GENDER block is
    // dropped.
    char gender[2] = {e.UGENDER, '\0'};
    // Expand takes the first name that is a prefix of the text after "$", so HOME_TEL2 and
    // COMPANY_TEL2 must stay before HOME_TEL and COMPANY_TEL; otherwise "$HOME_TEL2" would expand
    // HOME_TEL and leave a literal "2".
    const tw::vcard::Var vars[] = {
        {"NICKID", FieldView(e.UID)},
        {"NAME", FieldView(e.UFNAME)},
        {"LNAME", FieldView(e.ULNAME)},
        {"GENDER", std::string_view(gender)},
        {"EMAIL", FieldView(session.login_addr)},
        {"URL", FieldView(e.UURL)},
        {"PHOTO", FieldView(e.UPHOTO)},
        {"OCCUPATION", FieldView(e.UOCC)},
        {"COUNTRY", FieldView(e.UCOUNTRY)},
        {"CITY", FieldView(e.UCITY)},
        {"ADDRESS", FieldView(e.UADDRESS)},
        {"COMPANY_NAME", FieldView(e.UCOMPANY)},
        {"HOME_TEL2", FieldView(e.UHOME_TEL2)},
        {"HOME_TEL", FieldView(e.UHOME_TEL)},
        {"COMPANY_TEL2", FieldView(e.UCOMPANY_TEL2)},
        {"COMPANY_TEL", FieldView(e.UOFFICE_TEL)},
        {"COMPANY_FAX", FieldView(e.UFAX)},
        {"BIRTHDAY", FieldView(e.UBIRTHDAY)},
        {"MOBIL", FieldView(e.UMOBIL)},
        {"PAGER", FieldView(e.UPAGER)},
        {"MEMO", FieldView(e.UMEMO)},
        {"COMPANY_ADDR", FieldView(e.UCOMPANY_ADDR)},
        {"COMPANY_URL", FieldView(e.UCOMPANY_URL)},
        {"CATEGORY_INDEX", FieldView(e.UCATEGORY_INDEX)},
        {"HOME_ZIP", FieldView(e.UHOME_ZIP)},
        {"COMPANY_ZIP", FieldView(e.UCOMPANY_ZIP)},
        {"HOME_FAX", FieldView(e.UHOME_FAX)},
        {"HOME_CITY", FieldView(e.UHOME_CITY)},
        {"HOME_PREFECTURE", FieldView(e.UHOME_PREFECTURE)},
        {"COMPANY_EMAIL", FieldView(e.UCOMPANY_EMAIL)},
        {"COMPANY_CITY", FieldView(e.UCOMPANY_CITY)},
        {"COMPANY_PREFECTURE", FieldView(e.UCOMPANY_PREFECTURE)},
    };
    bool jis = ToJis();
    // The line feed after a dropped block goes with it, and an unknown "$" is kept. Each value is
    // cut to 511 bytes before its line breaks become two characters, so a value with breaks can
    // come out longer. GENDER skips the JIS step.
    tw::vcard::Rules rules{true, true, [jis](std::string &out, const tw::vcard::Var &v) {
                               std::string value = OneLine(v.value.substr(0, kValueMax));
                               if (jis && strcmp(v.name, "GENDER") != 0) value = Jis(value);
                               out += value;
                           }};
    std::string out;
    tw::vcard::Expand(tmpl, vars, rules, out);
    return out;
}

std::string Builtin(const ADB_ENTRY &e) {
    bool jis = ToJis();
    std::string card = "BEGIN:vCard\nVERSION:3.0\n";
    // One property line; converted lines are the ones that carry names.
    auto add = [&](bool convert, std::string line) { card += (convert && jis ? Jis(line) : line) + "\n"; };
    auto prop = [&](const char *head, std::string_view value, bool convert = false) {
        // prop skips empty fields, while the EMAIL line below is written even when the login
        // address is empty.
        if (!value.empty()) add(convert, head + OneLine(value));
    };
    if (e.UFNAME[0]) {
        add(true, "FN:" + OneLine(FieldView(e.UFNAME)));
        // With a last name N is "Last;First", e.g. ULNAME "Sato" and UFNAME "Ken" give
        // "N:Sato;Ken"; without one it is "N:Ken;".
        std::string n = "N:" + (e.ULNAME[0] ? OneLine(FieldView(e.ULNAME)) + ";" + OneLine(FieldView(e.UFNAME))
                                            : OneLine(FieldView(e.UFNAME)) + ";");
        n.resize(std::min(n.size(), kValueMax - 1));  // with its line end, at most 511 characters
        // add converts after the cut, so the 510-character limit counts the unconverted bytes, not
        // the converted line.
        add(true, n);
    }
    prop("NICKNAME:", FieldView(e.UID), true);
    add(false, "EMAIL;TYPE=INTERNET,PREF:" + OneLine(FieldView(session.login_addr)));
    prop("URL:", FieldView(e.UURL));
    prop("URL:", FieldView(e.UCOMPANY_URL));
    prop("PHOTO;VALUE=uri:", FieldView(e.UPHOTO));
    prop("ROLE:", FieldView(e.UOCC), true);
    std::string city = OneLine(FieldView(e.UCITY)), country = OneLine(FieldView(e.UCOUNTRY));
    // Both ADR lines take the same city and country. The value ";;street;;city;;country" puts
    // street, city and country at components 2, 4 and 6, where vcard_to_entry reads them back.
    if (e.UADDRESS[0]) add(true, "ADR;TYPE=HOME:;;" + OneLine(FieldView(e.UADDRESS)) + ";;" + city + ";;" + country);
    if (e.UCOMPANY_ADDR[0])
        add(true, "ADR;TYPE=WORK:;;" + OneLine(FieldView(e.UCOMPANY_ADDR)) + ";;" + city + ";;" + country);
    prop("ORG:", FieldView(e.UCOMPANY), true);
    prop("TEL;TYPE=VOICE,HOME:", FieldView(e.UHOME_TEL));
    prop("TEL;TYPE=VOICE,WORK:", FieldView(e.UOFFICE_TEL));
    prop("TEL;TYPE=FAX,WORK:", FieldView(e.UFAX));
    prop("BDAY:", FieldView(e.UBIRTHDAY));
    prop("TEL;TYPE=CELL:", FieldView(e.UMOBIL));
    prop("TEL;TYPE=PAGER:", FieldView(e.UPAGER));
    // The card ends without a line end after END:vCard.
    card += "END:vCard";
    return card;
}

// Copies text into a result buffer of N bytes, cut to N - 1.
template <size_t N>
const char *Result(char (&buf)[N], const std::string &text) {
    tw::CopyText(buf, text);
    return buf;
}

// A null or empty value leaves the field as clear_entry left it; a longer one is cut by CopyText
// to the field.
template <size_t N>
void Set(char (&field)[N], const char *value) {
    if (value && *value) tw::CopyText(field, value);
}

}  // namespace

extern "C" {

const char *addr2vcard(ADB_ENTRY entry, const char *template_name) {
    // A template name with a ".." component is refused, and so is a path that snprintf would cut
    // (255 characters or more).
    if (!template_name || tw::HasDotDotComponent(template_name)) return nullptr;
    char path[256];
    int n = snprintf(path, sizeof path, "%s/%s", session.form_dir, template_name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return nullptr;
    char *text = nullptr;
    int len = 0;
    // An unreadable or empty template gives null, which vcard_gen2 takes as the cue for the
    // built-in card.
    if (MSHM_FileRead(path, &text, &len, 0) != 0 || !text || len <= 0) return nullptr;
    return Result(g_template_text, ExpandTemplate(entry, std::string_view(text, static_cast<size_t>(len))));
}

// Unnamed parameters are accepted and ignored; the named ones fill a cleared entry, which is
// exported with the attachment template, or as the built-in card when addr2vcard returns null.
const char *vcard_gen2(const char *, const char *, const char *fname, const char *lname, const char *,
                       const char *email, const char *occ, const char *country, const char *city, const char *,
                       const char *url, const char *photo, const char *address, const char *company,
                       const char *home_tel, const char *office_tel, const char *fax, const char *birthday,
                       const char *, const char *, const char *, const char *, const char *, const char *home_zip,
                       const char *home_prefecture, const char *home_city, const char *home_tel2,
                       const char *home_fax, const char *company_zip, const char *company_prefecture,
                       const char *company_city, const char *company_addr, const char *company_url,
                       const char *company_email, const char *company_tel2, const char *memo, const char *pager,
                       const char *, const char *mobil) {
    ADB_ENTRY e;
    clear_entry(&e);
    Set(e.UFNAME, fname);
    Set(e.ULNAME, lname);
    Set(e.UEMAIL, email);
    Set(e.UOCC, occ);
    Set(e.UCOUNTRY, country);
    Set(e.UCITY, city);
    Set(e.UURL, url);
    Set(e.UPHOTO, photo);
    Set(e.UADDRESS, address);
    Set(e.UCOMPANY, company);
    Set(e.UHOME_TEL, home_tel);
    Set(e.UOFFICE_TEL, office_tel);
    Set(e.UFAX, fax);
    Set(e.UBIRTHDAY, birthday);
    Set(e.UHOME_ZIP, home_zip);
    Set(e.UHOME_PREFECTURE, home_prefecture);
    Set(e.UHOME_CITY, home_city);
    Set(e.UHOME_TEL2, home_tel2);
    Set(e.UHOME_FAX, home_fax);
    Set(e.UCOMPANY_ZIP, company_zip);
    Set(e.UCOMPANY_PREFECTURE, company_prefecture);
    Set(e.UCOMPANY_CITY, company_city);
    Set(e.UCOMPANY_ADDR, company_addr);
    Set(e.UCOMPANY_URL, company_url);
    Set(e.UCOMPANY_EMAIL, company_email);
    Set(e.UCOMPANY_TEL2, company_tel2);
    Set(e.UMEMO, memo);
    Set(e.UPAGER, pager);
    Set(e.UMOBIL, mobil);
    const char *text = addr2vcard(e, tw::layout::kVcardAttachTemplate);
    // The result points into g_template_text or g_builtin_text, whichever path produced it.
    return text ? text : Result(g_builtin_text, Builtin(e));
}

}  // extern "C"
