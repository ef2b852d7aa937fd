// Reading a received vCard into an address-book entry. The reader is
// lenient: it knows a fixed set of properties, ignores every other line,
// and never trusts the card. Values land in the entry cut to their fields;
// URL and photo values count only when they are http, https or ftp
// addresses, so a "javascript:" or "data:" value can never become a link.
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "foundation/host/text.h"
#include "personal/vcard_template.h"
#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"

namespace {

struct Slots {
    std::string fn, nickname, org, email, home_adr, work_adr;
    std::string tel_home, tel_work, tel_fax, tel_cell, tel_pager;
    std::string url1, url2, photo, note, bday;
    bool have_url1 = false;
};

bool StartsNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Finds needle without case in text; npos when absent.
size_t FindNoCase(std::string_view text, std::string_view needle) {
    for (size_t i = 0; i + needle.size() <= text.size(); ++i)
        if (strncasecmp(text.data() + i, needle.data(), needle.size()) == 0) return i;
    return std::string_view::npos;
}

std::string QP(std::string_view v) {
    std::string s(v);
    MTX_QPDec(s.data());
    s.resize(strlen(s.c_str()));
    return s;
}

// Removes every occurrence of pattern (exact case) from text in place.
void RemoveAll(char *text, const char *pattern) {
    size_t n = strlen(pattern);
    char *at;
    while ((at = strstr(text, pattern)) != nullptr) memmove(at, at + n, strlen(at + n) + 1);
}

void ReadTel(Slots &s, std::string_view line) {
    std::string_view t = line.substr(4);
    if (StartsNoCase(t, "TYPE=")) t.remove_prefix(5);
    size_t colon = t.find(':');
    std::string *slot = nullptr;
    if (StartsNoCase(t, "voice")) {
        if (colon == std::string_view::npos || colon < 5) return;
        std::string_view next = t.substr(std::min<size_t>(6, t.size()));
        slot = StartsNoCase(next, "work") ? &s.tel_work : &s.tel_home;
    } else if (StartsNoCase(t, "work") || StartsNoCase(t, "home")) {
        if (colon == std::string_view::npos || colon < 4) return;
        bool fax = FindNoCase(t.substr(4, colon - 4), "fax") != std::string_view::npos;
        slot = fax ? &s.tel_fax : (StartsNoCase(t, "work") ? &s.tel_work : &s.tel_home);
    } else if (StartsNoCase(t, "fax")) {
        slot = &s.tel_fax;
    } else if (StartsNoCase(t, "cell")) {
        slot = &s.tel_cell;
    } else if (StartsNoCase(t, "pager")) {
        slot = &s.tel_pager;
    } else {
        return;
    }
    if (colon == std::string_view::npos) return;
    *slot = t.substr(colon + 1);
}

void ReadAdr(Slots &s, std::string_view line) {
    std::string_view t = line.substr(4);
    if (StartsNoCase(t, "TYPE=")) t.remove_prefix(5);
    size_t colon = t.find(':');
    if (colon == std::string_view::npos) return;
    if (StartsNoCase(t, "work"))
        s.work_adr = QP(t.substr(colon + 1));
    else if (StartsNoCase(t, "home"))
        s.home_adr = QP(t.substr(colon + 1));
}

void ReadLine(Slots &s, std::string_view line) {
    struct Simple {
        const char *prefix;
        std::string Slots::*slot;
    };
    // "N:" and "LOGO;VALUE=uri:" lines fill no field of the entry: like
    // every other property not listed, they are skipped.
    static const Simple kSimple[] = {
        {"fn:", &Slots::fn},     {"nickname:", &Slots::nickname},       {"org:", &Slots::org},
        {"note:", &Slots::note}, {"photo;value=uri:", &Slots::photo},
    };
    for (const Simple &k : kSimple)
        if (StartsNoCase(line, k.prefix)) {
            s.*k.slot = QP(line.substr(strlen(k.prefix)));
            return;
        }
    if (StartsNoCase(line, "bday:")) {
        s.bday = line.substr(5);
    } else if (StartsNoCase(line, "url:")) {
        (s.have_url1 ? s.url2 : s.url1) = QP(line.substr(4));
        s.have_url1 = true;
    } else if (StartsNoCase(line, "tel;")) {
        ReadTel(s, line);
    } else if (StartsNoCase(line, "email;")) {
        size_t colon = line.find(':');
        if (s.email.empty() && colon != std::string_view::npos) s.email = QP(line.substr(colon + 1));
    } else if (StartsNoCase(line, "adr;")) {
        ReadAdr(s, line);
    } else if (StartsNoCase(line, "adr:")) {
        s.home_adr = QP(line.substr(4));
    }
}

// The text from component i of an address (split at ";") to its end; false
// when the address has fewer components.
bool Component(std::string_view adr, int i, std::string_view &out) {
    for (; i > 0; --i) {
        size_t semi = adr.find(';');
        if (semi == std::string_view::npos) return false;
        adr.remove_prefix(semi + 1);
    }
    out = adr;
    return true;
}

std::string_view UpToSemicolon(std::string_view v) { return v.substr(0, v.find(';')); }

template <size_t N>
void Put(char (&field)[N], std::string_view value, size_t max = N - 1) {
    tw::CopyText(field, value.substr(0, std::min(max, N - 1)));
}

template <size_t N>
void SemicolonsToSpaces(char (&field)[N]) {
    for (char &c : field)
        if (c == ';') c = ' ';
}

}  // namespace

extern "C" void vcard_to_entry(char *vcard, ADB_ENTRY *entry) {
    if (!vcard || !entry) return;
    RemoveAll(vcard, ";quoted-printable");
    RemoveAll(vcard, ";ENCODING=QUOTED-PRINTABLE");

    Slots s;
    std::string_view rest(vcard);
    while (!rest.empty()) {
        // A line ends at a line feed not followed by "=".
        size_t end = 0;
        while ((end = rest.find('\n', end)) != std::string_view::npos && end + 1 < rest.size() && rest[end + 1] == '=')
            ++end;
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ReadLine(s, line);
    }

    // Street of each address; city and country of the work address, where
    // it has them, replace those of the home address.
    std::string_view street, work_street, city, country;
    Component(s.home_adr, 2, street);
    Component(s.work_adr, 2, work_street);
    street = UpToSemicolon(street);
    work_street = UpToSemicolon(work_street);
    for (const std::string *adr : {&s.home_adr, &s.work_adr}) {
        Component(*adr, 4, city);
        Component(*adr, 6, country);
    }

    Put(entry->UFNAME, s.fn);
    Put(entry->UID, s.nickname);
    Put(entry->UEMAIL, s.email);
    Put(entry->UCOMPANY, s.org);
    Put(entry->UBIRTHDAY, s.bday);
    Put(entry->UHOME_TEL, s.tel_home);
    Put(entry->UOFFICE_TEL, s.tel_work);
    Put(entry->UFAX, s.tel_fax);
    Put(entry->UMOBIL, s.tel_cell);
    Put(entry->UPAGER, s.tel_pager);
    Put(entry->UURL, tw::vcard::IsLink(s.url1) ? s.url1 : std::string_view());
    Put(entry->UCOMPANY_URL, tw::vcard::IsLink(s.url2) ? s.url2 : std::string_view());
    Put(entry->UPHOTO, tw::vcard::IsLink(s.photo) ? s.photo : std::string_view());
    Put(entry->UMEMO, s.note);
    Put(entry->UCOUNTRY, country);
    Put(entry->UADDRESS, street);
    Put(entry->UCOMPANY_ADDR, work_street);
    Put(entry->UCITY, UpToSemicolon(city), 19);
    SemicolonsToSpaces(entry->UHOME_TEL);
    SemicolonsToSpaces(entry->UOFFICE_TEL);
    SemicolonsToSpaces(entry->UFNAME);
    SemicolonsToSpaces(entry->UCOMPANY);
}
