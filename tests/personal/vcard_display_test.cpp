// vCard display: a received card read into an entry by its property rules
// and shown through a display template; a card of the built-in export read
// back; and a hostile card (markup, a quoted-printable line feed, script
// links) that must reach neither the page nor the stored entry.
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>

#include "personal_fixture.h"

namespace {

using twtest::ReadFile;
using twtest::WriteFile;

class VcardDisplayTest : public twtest::PersonalTest {};

// What fn writes to standard output.
std::string Stdout(const std::function<void()> &fn) { return twtest::CapturedStdout(fn); }

// The card is taken by value so disp_vcard gets a writable char * even when the caller passes a
// literal.
std::string Display(std::string card, const char *tmpl) {
    return Stdout([&] { disp_vcard(card.data(), tmpl); });
}

// The entry is zero-filled first so fields the card lacks read as "".
ADB_ENTRY Read(std::string card) {
    ADB_ENTRY e;
    memset(&e, 0, sizeof e);
    vcard_to_entry(card.data(), &e);
    return e;
}

TEST_F(VcardDisplayTest, ReceivedCardThroughDisplayTemplate) {
    const char *card = "BEGIN:VCARD\r\n"
                       "VERSION:3.0\r\n"
                       "FN:Ann;Marie\r\n"
                       "TEL;TYPE=VOICE,HOME:555-0101\r\n"
                       "TEL;TYPE=VOICE,WORK:555-0102\r\n"
                       "TEL;TYPE=FAX,WORK:555-0103\r\n"
                       "tel;cell:555-0104\r\n"
                       "EMAIL;TYPE=INTERNET:ann@example.org\r\n"
                       "EMAIL;TYPE=INTERNET:second@example.org\r\n"
                       "ADR;TYPE=HOME:;;1 Main St;Springfield;;12345;Utopia\r\n"
                       "url:http://one.example/\r\nurl:http://two.example/\r\nURL:http://three.example/\r\n"
                       "X-UNKNOWN:ignored\r\n"
                       "END:VCARD\r\n";
    const char *tmpl = "<p>$FNAME</p>\n"
                       "$IF_PHOTO<img src=\"$PHOTO\">$$\n"
                       "Home $HOME_TEL, work $COMPANY_TEL, fax $COMPANY_FAX\n"
                       "$IF_EMAIL<a href=\"mailto:$EMAIL\">$EMAIL</a>$$\n"
                       "$ADDRESS / $CITY\n"
                       "$URL $COMPANY_URL $NOSUCH\n";
    // "Ann;Marie" shows with a space for the semicolon, only the first EMAIL appears, and the
    // unknown $NOSUCH prints without its "$".
    EXPECT_EQ(Display(card, tmpl), "<p>Ann Marie</p>\n"
                                   "\n"  // the line feed after a dropped block stays
                                   "Home 555-0101, work 555-0102, fax 555-0103\n"
                                   "<a href=\"mailto:ann@example.org\">ann@example.org</a>\n"
                                   "1 Main St / \n"
                                   "http://one.example/ http://three.example/ NOSUCH\n");

    // Both TEL;HOME and TEL;VOICE are given; the later voice number is the one kept as the home
    // number.
    ADB_ENTRY e = Read("TEL;WORK;FAX:555-9\nTEL;HOME:555-8\nTEL;VOICE:555-7\nTEL;TYPE=ISDN:1\n"
                       "ADR;TYPE=WORK:;;9 Work Rd;;Shelbyville;;Farland\nADR:;;2 Side St;;Ogdenville;;Utopia\n");
    EXPECT_STREQ(e.UFAX, "555-9");
    EXPECT_STREQ(e.UHOME_TEL, "555-7");  // voice without work is the home number
    EXPECT_STREQ(e.UOFFICE_TEL, "");
    // An ADR with no TYPE fills the home address.
    EXPECT_STREQ(e.UADDRESS, "2 Side St");
    EXPECT_STREQ(e.UCOMPANY_ADDR, "9 Work Rd");
    EXPECT_STREQ(e.UCITY, "Shelbyville");  // the work address's city and country win
    EXPECT_STREQ(e.UCOUNTRY, "Farland");

    // A work address without city and country leaves the home ones.
    e = Read("ADR;TYPE=HOME:;;1 Main St;;Springfield;;Utopia\nADR;TYPE=WORK:;;9 Work Rd\n");
    EXPECT_STREQ(e.UCOMPANY_ADDR, "9 Work Rd");
    EXPECT_STREQ(e.UCITY, "Springfield");
    EXPECT_STREQ(e.UCOUNTRY, "Utopia");
}

TEST_F(VcardDisplayTest, BuiltinExportReadsBack) {
    ADB_ENTRY e;
    clear_entry(&e);
    strcpy(e.UFNAME, "Ann");
    strcpy(e.UADDRESS, "1 Main St");
    strcpy(e.UCITY, "Springfield");
    strcpy(e.UCOUNTRY, "Utopia");
    strcpy(e.UHOME_TEL, "555-1");
    strcpy(e.UOFFICE_TEL, "555-2");
    strcpy(e.UFAX, "555-3");
    strcpy(e.UMOBIL, "555-4");
    strcpy(e.UPAGER, "555-5");
    strcpy(e.UBIRTHDAY, "1990-01-02");
    // By position, 3 is the name, 8 the country, 9 the city, 13 the address, 15 to 17 home, work
    // and fax, 18 the birthday, 37 the pager and 39 the mobile number.
    const char *card = vcard_gen2(nullptr, nullptr, e.UFNAME, nullptr, nullptr, nullptr, nullptr, e.UCOUNTRY, e.UCITY,
                                  nullptr, nullptr, nullptr, e.UADDRESS, nullptr, e.UHOME_TEL, e.UOFFICE_TEL, e.UFAX,
                                  e.UBIRTHDAY, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, e.UPAGER, nullptr, e.UMOBIL);
    ADB_ENTRY back = Read(card);
    EXPECT_STREQ(back.UFNAME, "Ann");
    EXPECT_STREQ(back.UADDRESS, "1 Main St");
    EXPECT_STREQ(back.UCITY, "Springfield");
    EXPECT_STREQ(back.UCOUNTRY, "Utopia");
    // No email is passed in, yet the card read back carries kUser, so the export writes the
    // account's own address.
    EXPECT_STREQ(back.UEMAIL, kUser);
    EXPECT_STREQ(back.UHOME_TEL, "555-1");
    EXPECT_STREQ(back.UOFFICE_TEL, "555-2");
    EXPECT_STREQ(back.UFAX, "555-3");
    EXPECT_STREQ(back.UMOBIL, "555-4");
    EXPECT_STREQ(back.UPAGER, "555-5");
    EXPECT_STREQ(back.UBIRTHDAY, "1990-01-02");
}

// Markup, a quoted-printable line feed and script links in a received card
// reach neither the page nor the entry file.
TEST_F(VcardDisplayTest, HostileCardIsShownAndSavedHarmlessly) {
    const char *card = "BEGIN:VCARD\n"
                       "FN:<script>alert(1)</script>\n"
                       "ORG;ENCODING=QUOTED-PRINTABLE:Evil=0AUEMAIL: spoof@evil.example\n"
                       "NOTE;quoted-printable:line one=0D=0Aline two\n"
                       "URL:javascript:alert(2)\n"
                       "URL: JAVASCRIPT:alert(3)\n"
                       "PHOTO;VALUE=uri:data:text/html,<b>x</b>\n"
                       "EMAIL;INTERNET:\"><img src=x onerror=alert(4)>\n"
                       "END:VCARD\n";
    const char *tmpl = "<h1>$FNAME</h1><p>$COMPANY_NAME</p><pre>$MEMO</pre>"
                       "$IF_URL<a href=\"$URL\">site</a>$$$IF_COMPANY_URL<a href=\"$COMPANY_URL\">work</a>$$"
                       "$IF_PHOTO<img src=\"$PHOTO\">$$<a href=\"mailto:$EMAIL\">mail</a>";
    std::string page = Display(card, tmpl);
    // Markup is escaped, decoded line feeds stay as plain text inside their elements, and the
    // javascript and data links drop their whole "$IF_" blocks.
    EXPECT_EQ(page, "<h1>&lt;script&gt;alert(1)&lt;/script&gt;</h1><p>Evil\nUEMAIL: spoof@evil.example</p>"
                    "<pre>line one\r\nline two</pre>"
                    "<a href=\"mailto:&quot;&gt;&lt;img src=x onerror=alert(4)&gt;\">mail</a>");

    ADB_ENTRY e;
    clear_entry(&e);
    std::string text = card;
    vcard_to_entry(text.data(), &e);
    // The links refused on display are left out of the entry too, so they never reach the saved
    // file.
    EXPECT_STREQ(e.UURL, "");
    EXPECT_STREQ(e.UCOMPANY_URL, "");
    EXPECT_STREQ(e.UPHOTO, "");
    ASSERT_EQ(ADB_write_adbook(kUser, 0, "saved", &e), 1);
    std::string file = ReadFile(Book("saved"));
    // Each entry field is a "KEY: value" line, so the line feed decoded in ORG becomes a space and
    // cannot start a UEMAIL line of its own.
    EXPECT_NE(file.find("\nUCOMPANY: Evil UEMAIL: spoof@evil.example\n"), std::string::npos) << file;
    // The CR LF pair in the note is stored as a single tab.
    EXPECT_NE(file.find("\nUMEMO: line one\tline two\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("\nUEMAIL: spoof"), std::string::npos);
    EXPECT_EQ(file.find("javascript"), std::string::npos);

    // An entry held by the caller gets the same treatment from show_vcard.
    WriteFile(root.path("httpd/form/en/np/vcard.dat"), "$IF_URL<a href=\"$URL\">$$[$FNAME]\n");
    ADB_ENTRY held;
    clear_entry(&held);
    strcpy(held.UURL, "javascript:alert(5)");
    strcpy(held.UFNAME, "<b>");
    EXPECT_EQ(Stdout([&] { show_vcard(&held); }), "[&lt;b&gt;]\n");
    strcpy(held.UURL, "https://ok.example/");
    // An https link keeps the block while the name is still escaped.
    EXPECT_EQ(Stdout([&] { show_vcard(&held); }), "<a href=\"https://ok.example/\">[&lt;b&gt;]\n");
}

TEST_F(VcardDisplayTest, MissingDisplayTemplateIsLogged) {
    ADB_ENTRY e;
    clear_entry(&e);
    EXPECT_EQ(Stdout([&] { show_vcard(&e); }), "");
    // With no template nothing reaches standard output and the failure goes to the error log.
    EXPECT_NE(ReadFile(root.path("log/error.log")).find("show_vcard() cannot open"), std::string::npos);
}

}  // namespace
