// libFuzzer target: arbitrary bytes as a received vCard.
//
// The reader fills an entry (vcard_to_entry) and the display writes it
// through a template (disp_vcard). Beyond not crashing, each run checks
// that every text field of the entry ends inside its width, that URL and
// photo fields are empty or http, https or ftp addresses, and that the
// display of a template without markup of its own carries no "<", ">",
// quote or apostrophe: all of the card's text reaches the page escaped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "tarnwick_personal.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

const char kTemplate[] =
    "$FNAME|$NICKNAME|$BIRTHDAY|$EMAIL|$COMPANY_NAME|$IF_PHOTO[$PHOTO]$$|$COUNTRY|$CITY|"
    "$IF_URL[$URL]$$|$COMPANY_URL|$HOME_TEL|$COMPANY_ADDR|$COMPANY_TEL|$COMPANY_FAX|$MEMO|$ADDRESS|$X$$";

bool Link(const char *v) {
    return !*v || strncasecmp(v, "http://", 7) == 0 || strncasecmp(v, "https://", 8) == 0 ||
           strncasecmp(v, "ftp://", 6) == 0;
}

template <size_t N>
void CheckEnds(const char (&f)[N]) {
    if (!memchr(f, '\0', N)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Root();
    std::string card(reinterpret_cast<const char *>(data), size);

    ADB_ENTRY e;
    memset(&e, 0, sizeof e);
    std::string copy = card;
    vcard_to_entry(copy.data(), &e);
    CheckEnds(e.UID), CheckEnds(e.UFNAME), CheckEnds(e.UEMAIL), CheckEnds(e.UURL), CheckEnds(e.UPHOTO);
    CheckEnds(e.UCOUNTRY), CheckEnds(e.UCITY), CheckEnds(e.UADDRESS), CheckEnds(e.UCOMPANY);
    CheckEnds(e.UHOME_TEL), CheckEnds(e.UOFFICE_TEL), CheckEnds(e.UFAX), CheckEnds(e.UBIRTHDAY);
    CheckEnds(e.UMOBIL), CheckEnds(e.UPAGER), CheckEnds(e.UMEMO), CheckEnds(e.UCOMPANY_ADDR);
    CheckEnds(e.UCOMPANY_URL);
    if (strlen(e.UCITY) > 19) abort();
    if (!Link(e.UURL) || !Link(e.UCOMPANY_URL) || !Link(e.UPHOTO)) abort();

    fuzz::ClearStdout();
    copy = card;
    disp_vcard(copy.data(), kTemplate);
    const std::string page = fuzz::Printed();
    if (page.find_first_of("<>\"'") != std::string::npos) abort();
    return 0;
}
