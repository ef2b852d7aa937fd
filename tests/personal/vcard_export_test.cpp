// vCard export: the built-in card of an entry, the attachment template with
// its "$IF_" blocks, and values whose line breaks try to add properties or
// end the card early.
#include <array>
#include <string>

#include "personal_fixture.h"

namespace {

using twtest::WriteFile;

class VcardExportTest : public twtest::PersonalTest {
protected:
    std::string Template() const { return root.path("httpd/form/en/np/vcard_att.dat"); }
};

// vcard_gen2 with its 39 arguments given by position (1-based).
const char *Gen(const std::array<const char *, 40> &a) {
    return vcard_gen2(a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14],
                      a[15], a[16], a[17], a[18], a[19], a[20], a[21], a[22], a[23], a[24], a[25], a[26], a[27],
                      a[28], a[29], a[30], a[31], a[32], a[33], a[34], a[35], a[36], a[37], a[38], a[39]);
}

TEST_F(VcardExportTest, BuiltinCardWithoutTemplate) {
    std::array<const char *, 40> a{};
    a[3] = "Ann";
    a[6] = "ann@elsewhere.example";  // fills UEMAIL, never the card
    EXPECT_STREQ(Gen(a), "BEGIN:vCard\nVERSION:3.0\nFN:Ann\nN:Ann;\n"
                         "EMAIL;TYPE=INTERNET,PREF:alice@example.test\nEND:vCard");

    a[4] = "Smith";
    a[7] = "Engineer";
    a[8] = "Utopia";
    a[9] = "Springfield";
    a[11] = "https://ann.example/";
    a[12] = "https://ann.example/me.png";
    a[13] = "1 Main St";
    a[14] = "ACME";
    a[15] = "555-1";
    a[16] = "555-2";
    a[17] = "555-3";
    a[18] = "1990-01-02";
    a[32] = "9 Work Rd";
    a[33] = "https://acme.example/";
    a[37] = "555-5";
    a[39] = "555-4";
    EXPECT_STREQ(Gen(a), "BEGIN:vCard\nVERSION:3.0\nFN:Ann\nN:Smith;Ann\n"
                         "EMAIL;TYPE=INTERNET,PREF:alice@example.test\n"
                         "URL:https://ann.example/\nURL:https://acme.example/\n"
                         "PHOTO;VALUE=uri:https://ann.example/me.png\nROLE:Engineer\n"
                         "ADR;TYPE=HOME:;;1 Main St;;Springfield;;Utopia\n"
                         "ADR;TYPE=WORK:;;9 Work Rd;;Springfield;;Utopia\nORG:ACME\n"
                         "TEL;TYPE=VOICE,HOME:555-1\nTEL;TYPE=VOICE,WORK:555-2\nTEL;TYPE=FAX,WORK:555-3\n"
                         "BDAY:1990-01-02\nTEL;TYPE=CELL:555-4\nTEL;TYPE=PAGER:555-5\nEND:vCard");
}

TEST_F(VcardExportTest, AttachmentTemplateWithIfBlocks) {
    WriteFile(Template(), "BEGIN:VCARD\n"
                          "$IF_URLURL:$URL\n$$\n"
                          "$IF_NAMEFN:$NAME $LNAME\n$$\n"
                          "TEL:$HOME_TEL2/$HOME_TEL;$COMPANY_TEL2/$COMPANY_TEL\n"
                          "X-PRICE:5$ $NOSUCH G=$GENDER\n"
                          "$IF_PHOTOPHOTO:$PHOTO\n"
                          "$$EMAIL:$EMAIL\n"
                          "END:VCARD\n");
    ADB_ENTRY e;
    clear_entry(&e);
    strcpy(e.UFNAME, "Ann");
    strcpy(e.UHOME_TEL, "111");
    strcpy(e.UHOME_TEL2, "222");
    strcpy(e.UOFFICE_TEL, "333");
    const char *card = addr2vcard(e, "/np/vcard_att.dat");
    ASSERT_NE(card, nullptr);
    EXPECT_STREQ(card, "BEGIN:VCARD\n"
                       "FN:Ann \n\n"  // a kept block loses its markers only
                       "TEL:222/111;/333\n"
                       "X-PRICE:5$ $NOSUCH G=1\n"
                       "EMAIL:alice@example.test\n"
                       "END:VCARD\n");
    strcpy(e.UURL, "https://ann.example/");
    EXPECT_EQ(std::string(addr2vcard(e, "/np/vcard_att.dat")).find("URL:https://ann.example/\n\nFN:Ann"), 12u);

    // An unclosed block with an empty value drops the rest of the template.
    WriteFile(Template(), "A\n$IF_PAGER pager\nB\n");
    EXPECT_STREQ(addr2vcard(e, "/np/vcard_att.dat"), "A\n");
    EXPECT_EQ(addr2vcard(e, "/np/none.dat"), nullptr);
    EXPECT_EQ(addr2vcard(e, "../../../etc/tarnwick.conf"), nullptr);
    WriteFile(Template(), "");
    std::array<const char *, 40> a{};
    a[3] = "Ann";
    EXPECT_EQ(std::string(Gen(a)).rfind("BEGIN:vCard\n", 0), 0u);  // an empty template: built-in text
}

// Line breaks inside values are written as the escape "\n": the card keeps
// its properties and its one END line.
TEST_F(VcardExportTest, LineBreaksCannotAddProperties) {
    std::array<const char *, 40> a{};
    a[3] = "Eve\r\nEND:vCard\r\nBEGIN:vCard";
    a[14] = "ACME\nEMAIL:spoof@evil.example";
    a[36] = "memo\rline";
    std::string card = Gen(a);
    EXPECT_NE(card.find("FN:Eve\\nEND:vCard\\nBEGIN:vCard\n"), std::string::npos) << card;
    EXPECT_NE(card.find("ORG:ACME\\nEMAIL:spoof@evil.example\n"), std::string::npos) << card;
    EXPECT_EQ(card.find("\nEMAIL:"), std::string::npos);
    EXPECT_EQ(card.find("\nEND:vCard"), card.size() - 10);  // the one real END line

    WriteFile(Template(), "BEGIN:VCARD\nNOTE:$MEMO\nFN:$NAME\nEND:VCARD\n");
    card = Gen(a);
    EXPECT_EQ(card, "BEGIN:VCARD\nNOTE:memo\\nline\nFN:Eve\\nEND:vCard\\nBEGIN:vCard\nEND:VCARD\n");
}

}  // namespace
