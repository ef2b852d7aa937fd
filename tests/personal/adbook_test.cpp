// Address book: the default category file and the default category, an
// entry written and read back, values that try to add lines, the index
// after two adds and its lookups, entry IDs that would leave the book, a
// failed write, and the search flags.
#include <cstdlib>
#include <sys/stat.h>

#include "foundation/host/io.h"
#include "personal_fixture.h"

namespace {

using twtest::Exists;
using twtest::ReadFile;
using twtest::WriteFile;

// Adds nothing to PersonalTest; the tests below use that fixture under their own suite name.
class AdbookTest : public twtest::PersonalTest {};

// Reads four bytes starting at at as a little-endian unsigned number: 01 00 00 00 gives 1. Each
// char goes through uint8_t so a byte of 0x80 or more does not sign-extend, and the top byte is
// widened to uint32_t before the shift by 24 so that shift stays in unsigned arithmetic. The
// caller must keep at + 3 inside the string.
uint32_t Le32(const std::string &b, size_t at) {
    return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8 | uint8_t(b[at + 2]) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

// With no ".CATEGORY" file, loading builds it from the message file's DEFAULT_CATEGORY list
// "Family\t \tFriends ". The blank piece is dropped and the trailing space is trimmed, which
// leaves two records.
TEST_F(AdbookTest, MissingCategoryFileIsCreatedFromTheLanguageList) {
    ADB_CATEGORY *cats = nullptr;
    ASSERT_EQ(ADB_load_category(kUser, 0, &cats), 2);  // "Family", blank, "Friends "
    free(cats);
    std::string bytes = ReadFile(Book(".CATEGORY"));
    // 112 bytes is two 56-byte records. Each record has its number at offset 0 and its name at
    // offset 4, and bytes 54 and 55 are checked as the default flag, so the second record sits at
    // 56, 60 and 110.
    ASSERT_EQ(bytes.size(), 112u);
    EXPECT_EQ(Le32(bytes, 0), 1u);
    EXPECT_EQ(std::string(bytes.c_str() + 4), "Family");
    EXPECT_EQ(Le32(bytes, 56), 2u);
    EXPECT_EQ(std::string(bytes.c_str() + 60), "Friends");
    EXPECT_EQ(bytes[54] | bytes[55] | bytes[110] | bytes[111], 0);  // no default flag

    // With no record flagged, the default reads as ADB_CATEGORY_ALL. Setting 2 rewrites the file
    // so the flag byte of record 2 (110) is 1 and that of record 1 (54) is 0.
    EXPECT_EQ(ADB_get_defcate(kUser, 0), ADB_CATEGORY_ALL);
    EXPECT_EQ(ADB_set_defcate(kUser, 0, 2), 0);
    EXPECT_EQ(ADB_get_defcate(kUser, 0), 2);
    bytes = ReadFile(Book(".CATEGORY"));
    EXPECT_EQ(bytes[54], 0);
    EXPECT_EQ(bytes[110], 1);

    char name[50];
    EXPECT_EQ(ADB_get_category_name(kUser, 0, 2, name), 0);
    EXPECT_STREQ(name, "Friends");
    // An unknown category number returns 1 and leaves the name empty, while a known one returns 0.
    EXPECT_EQ(ADB_get_category_name(kUser, 0, 7, name), 1);
    EXPECT_STREQ(name, "");
    // A negative count is refused with -3.
    EXPECT_EQ(ADB_save_category(kUser, 0, nullptr, -1), -3);

    // An emptied list stays empty: the defaults are for a book without a file.
    EXPECT_EQ(ADB_save_category(kUser, 0, nullptr, 0), 0);
    EXPECT_EQ(ADB_load_category(kUser, 0, &cats), 0);
    // The rewrite leaves no temporary file behind.
    EXPECT_EQ(system(("test $(ls -A " + Book("") + " | wc -l) -eq 1").c_str()), 0);
}

// A record's category is a decimal string. ALL matches any record and a number matches only its
// own category. NONE matches only a record whose category is not in the file: "9" while 1 and 2
// exist.
TEST_F(AdbookTest, CategoryMatchOfIndexRecords) {
    ADB_CATEGORY *cats = nullptr;
    ASSERT_EQ(ADB_load_category(kUser, 0, &cats), 2);
    free(cats);
    ADB_INDEX in{}, orphan{};
    strcpy(in.category, "2");
    strcpy(orphan.category, "9");
    EXPECT_EQ(ADB_category_index_match(kUser, 0, &in, ADB_CATEGORY_ALL), 1);
    EXPECT_EQ(ADB_category_index_match(kUser, 0, &in, 2), 1);
    EXPECT_EQ(ADB_category_index_match(kUser, 0, &in, 1), 0);
    EXPECT_EQ(ADB_category_index_match(kUser, 0, &in, ADB_CATEGORY_NONE), 0);
    EXPECT_EQ(ADB_category_index_match(kUser, 0, &orphan, ADB_CATEGORY_NONE), 1);
}

ADB_ENTRY FullEntry() {
    ADB_ENTRY e;
    clear_entry(&e);
    strcpy(e.UID, "bob");
    strcpy(e.UFNAME, "Bob");
    strcpy(e.ULNAME, "Builder");
    e.UGENDER = '0';
    strcpy(e.UEMAIL, "bob@example.org");
    strcpy(e.UURL, "https://bob.example.org/");
    strcpy(e.UCITY, "Springfield");
    strcpy(e.UHOME_TEL, "555-0100");
    strcpy(e.UMEMO, "first line\nsecond line");
    strcpy(e.UCATEGORY_INDEX, "1");
    strcpy(e.UHOME_PREFECTURE, "Somewhere");
    strcpy(e.UCUSTOM[7], "custom eight");
    e.UPIEID = 4000000000u;
    e.UICQID = 7;
    return e;
}

TEST_F(AdbookTest, EntryIsWrittenAndReadBackExactly) {
    ADB_CATEGORY *cats = nullptr;
    // Loading categories first creates category 1, so the entry's UCATEGORY_INDEX "1" still names
    // a category when it is read back.
    ADB_load_category(kUser, 0, &cats);
    free(cats);
    ADB_ENTRY e = FullEntry();
    // The write returns 1 on success. The ID uses a dot, a dash and an underscore, which the ID
    // check accepts.
    ASSERT_EQ(ADB_write_adbook(kUser, 0, "e-1.x_y", &e), 1);
    std::string text = ReadFile(Book("e-1.x_y"));
    // rfind(..., 0) == 0 is a prefix test: the file must begin with UID, UGENDER and UEMAIL in
    // that order.
    EXPECT_EQ(text.rfind("UID: bob\nUGENDER: 0\nUEMAIL: bob@example.org\n", 0), 0u) << text;
    EXPECT_NE(text.find("UPIEID: 4000000000\nUICQID: 7\n"), std::string::npos);
    // The memo's newline is stored as a tab, which keeps the value on one line.
    EXPECT_NE(text.find("UMEMO: first line\tsecond line\n"), std::string::npos);
    EXPECT_EQ(text.find("UOCC"), std::string::npos);  // empty fields are not written

    ADB_ENTRY back;
    // Filling with 0x5A makes any byte that the load leaves unset show up in the memcmp below.
    memset(&back, 0x5A, sizeof back);
    ASSERT_EQ(ADB_load_adbook(kUser, 0, "e-1.x_y", &back), 0);
    EXPECT_EQ(memcmp(&back, &e, sizeof e), 0);

    // The category is deleted: the entry then belongs to no category.
    ASSERT_EQ(ADB_save_category(kUser, 0, nullptr, 0), 0);
    ASSERT_EQ(ADB_load_adbook(kUser, 0, "e-1.x_y", &back), 0);
    // Once category 1 is gone, the entry's category reads back as "10001".
    EXPECT_STREQ(back.UCATEGORY_INDEX, "10001");
}

// A value carrying line breaks cannot add a line to the entry file: a
// single-line field gets spaces, the memo keeps its tab encoding.
TEST_F(AdbookTest, LineBreaksInValuesAddNoLines) {
    ADB_ENTRY e;
    clear_entry(&e);
    strcpy(e.UFNAME, "Mallory\r\nUEMAIL: attacker@evil.example");
    strcpy(e.UCITY, "Town\nUCATEGORY_INDEX: 1");
    // In the memo a CRLF pair, a lone \r and a lone \n each become one tab. Reading back turns
    // each tab into \n, so the CRLF does not survive as CRLF.
    strcpy(e.UMEMO, "a\r\nb\rc\nd");
    ASSERT_EQ(ADB_write_adbook(kUser, 0, "m", &e), 1);
    std::string text = ReadFile(Book("m"));
    EXPECT_NE(text.find("UFNAME: Mallory  UEMAIL: attacker@evil.example\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nUEMAIL"), std::string::npos);
    EXPECT_EQ(text.find("\nUCATEGORY_INDEX: 1\n"), std::string::npos);
    EXPECT_NE(text.find("UCITY: Town UCATEGORY_INDEX: 1\n"), std::string::npos);
    EXPECT_NE(text.find("UMEMO: a\tb\tc\td\n"), std::string::npos);

    ADB_ENTRY back;
    ASSERT_EQ(ADB_load_adbook(kUser, 0, "m", &back), 0);
    // The text that looked like a UEMAIL line stayed inside UFNAME, so UEMAIL is empty, and the
    // category line inside UCITY was not read as a field either.
    EXPECT_STREQ(back.UEMAIL, "");
    EXPECT_STREQ(back.UCATEGORY_INDEX, "10001");
    EXPECT_STREQ(back.UMEMO, "a\nb\nc\nd");

    // The in-place edit of an entry file holds to the same rule.
    EXPECT_EQ(ADB_f_replace(kUser, 0, "m", "Town", "City\nUEMAIL: x@evil.example"), 0);
    EXPECT_NE(ReadFile(Book("m")).find("UCITY: City UEMAIL: x@evil.example UCATEGORY_INDEX: 1\n"),
              std::string::npos);
    EXPECT_EQ(ADB_f_replace(kUser, 0, "m", "absent text", "y"), 1);
}

TEST_F(AdbookTest, EntryIDsThatWouldLeaveTheBookAreRefused) {
    // ok is what ADB_EntryIDCheck must return: 0 for an accepted ID, -1 for a refused one. 31
    // characters are accepted and 32 are not.
    struct Case {
        const char *id;
        int ok;
    } cases[] = {
        {"abc.DEF_12-3", 0}, {"1234567890123456789012345678901", 0},  // 31 characters
        {"12345678901234567890123456789012", -1}, {"", -1}, {".hidden", -1}, {"..", -1},
        {"../escape", -1}, {"a/b", -1}, {"a b", -1}, {"a\nb", -1}, {"%2e%2e", -1},
    };
    ADB_ENTRY e = FullEntry(), back;
    for (const Case &c : cases) {
        EXPECT_EQ(ADB_EntryIDCheck(c.id), c.ok) << c.id;
        // A write returns 1 only for an accepted ID and 0 otherwise, and a load returns the
        // check's own 0 or -1.
        EXPECT_EQ(ADB_write_adbook(kUser, 0, c.id, &e), c.ok == 0 ? 1 : 0) << c.id;
        EXPECT_EQ(ADB_load_adbook(kUser, 0, c.id, &back), c.ok) << c.id;
    }
    // An ID that leaves the book is refused with -1 before any file is touched.
    EXPECT_EQ(ADB_f_replace(kUser, 0, "../.passwd", "x", "y"), -1);
    // The book is Home("@.address/"), so "../escape" would have landed at Home("escape").
    EXPECT_FALSE(Exists(Home("escape")));
    EXPECT_FALSE(Exists(Home(".hidden")));
}

TEST_F(AdbookTest, FailedWriteReportsZeroAndKeepsTheOldEntry) {
    ADB_ENTRY e = FullEntry();
    ASSERT_EQ(ADB_write_adbook(kUser, 0, "keep", &e), 1);
    std::string before = ReadFile(Book("keep"));
    strcpy(e.UFNAME, "Changed");
    // The write fails under the fault set here and returns 0; Set(0, ...) turns the fault off
    // again, and the old bytes must remain.
    tw::fault::Set(1, tw::fault::kFail);
    EXPECT_EQ(ADB_write_adbook(kUser, 0, "keep", &e), 0);
    tw::fault::Set(0, tw::fault::kFail);
    EXPECT_EQ(ReadFile(Book("keep")), before);
    EXPECT_NE(ReadFile(root.path("log/error.log")).find("address_do.c -- create error"), std::string::npos);
    // Writing by path into a directory that does not exist returns 0.
    EXPECT_EQ(write_adbook(&e, root.path("no/such/dir/entry").c_str()), 0);
}

// The record is zero-initialised so unset fields are empty strings, and every record gets category
// "1". strcpy has no bound, so callers pass short texts.
ADB_INDEX Rec(const char *id, const char *name, const char *email) {
    ADB_INDEX r{};
    strcpy(r.id, id);
    strcpy(r.name, name);
    strcpy(r.email, email);
    strcpy(r.category, "1");
    return r;
}

TEST_F(AdbookTest, IndexAfterTwoAddsAndItsLookups) {
    ADB_INDEX a = Rec("e1", "Bob", "Bob@Example.org"), b = Rec("e2", "  Carol ", "carol@example.org");
    ASSERT_EQ(ADB_AdBookAdd(kUser, 0, &a), 0);
    ASSERT_EQ(ADB_AdBookAdd(kUser, 0, &b), 0);
    std::string bytes = ReadFile(Book(".AIDX"));
    // 1008 bytes is two 504-byte records. The checks place id at 0, name at 32, email at 352 and
    // category at 480, and the second record starts at 504.
    ASSERT_EQ(bytes.size(), 1008u);
    EXPECT_EQ(std::string(bytes.c_str() + 504), "e2");
    EXPECT_EQ(std::string(bytes.c_str() + 504 + 32), "  Carol ");
    EXPECT_EQ(std::string(bytes.c_str() + 504 + 352), "carol@example.org");
    EXPECT_EQ(std::string(bytes.c_str() + 504 + 480), "1");
    EXPECT_EQ(ADB_AdBookNum(kUser, 0), 2);

    ADB_INDEX *recs = nullptr;
    ASSERT_EQ(ADB_load_address(kUser, 0, &recs), 2);
    EXPECT_STREQ(recs[1].name, "Carol");  // trimmed on loading
    free(recs);
    EXPECT_EQ(ADB_find_address(kUser, 0, "Carol"), 2);
    EXPECT_EQ(ADB_find_address(kUser, 0, "bob"), 0);  // names match with case
    EXPECT_EQ(ADB_email_find_address(kUser, 0, "bob@example.ORG"), 1);
    EXPECT_EQ(ADB_xdir_find_address(kUser, 0, "e2"), 2);
    EXPECT_EQ(ADB_xdir_find_address(kUser, 0, "e3"), 0);

    // Del and Get take a 0-based index, unlike the 1-based lookups, so deleting 0 makes "e2"
    // record 0.
    ASSERT_EQ(ADB_AdBookDel(kUser, 0, 0), 0);
    ADB_INDEX got;
    ASSERT_EQ(ADB_AdBookGet(kUser, 0, &got, 0), 0);
    EXPECT_STREQ(got.id, "e2");
    EXPECT_EQ(ADB_AdBookNum(kUser, 0), 1);
}

TEST_F(AdbookTest, PublicBookLivesInTheDomainsPublicDirectory) {
    char dir[TW_PATH_MAX];
    // For ADB_KIND_PUBLIC the address splits into a local part and a domain, and the book is
    // <domain>/adbook/<local part>.
    ASSERT_EQ(ADB_get_dir("staff@example.test", ADB_KIND_PUBLIC, dir, sizeof dir), 0);
    EXPECT_NE(std::string(dir).find("/example.test/adbook/staff"), std::string::npos) << dir;
    ADB_INDEX a = Rec("p1", "Desk", "desk@example.test");
    ASSERT_EQ(ADB_AdBookAdd("staff@example.test", ADB_KIND_PUBLIC, &a), 0);
    EXPECT_TRUE(Exists(std::string(dir) + "/.AIDX"));
    // A ".." in either part, or in a user's address with kind 0, returns -1.
    EXPECT_EQ(ADB_get_dir("../x@example.test", ADB_KIND_PUBLIC, dir, sizeof dir), -1);
    EXPECT_EQ(ADB_get_dir("staff@../../etc", ADB_KIND_PUBLIC, dir, sizeof dir), -1);
    EXPECT_EQ(ADB_get_dir("../../x", 0, dir, sizeof dir), -1);
}

TEST_F(AdbookTest, SearchFlagsChooseTheFields) {
    ADB_ENTRY e = FullEntry();
    ASSERT_EQ(ADB_write_adbook(kUser, 0, "e1", &e), 1);
    ADB_INDEX r = Rec("e1", "Bob", "bob@example.org");
    strcpy(r.text3, "Builder");
    struct Case {
        const char *text;
        int flags, want;
    } cases[] = {
        {"", 0, 1},               {"Bob", 0x1, 1},          {"Bob", 0x2, 0},
        {"Build", 0x4, 1},        {"example", 0x8, 1},      {"Springfield", 0xF, 0},
        {"Springfield", 0x100, 1}, {"Springfield", 0x80, 0}, {"555-0100", -16, 1},
        {"custom eight", 0x20000, 0}, {"custom eight", -1, 1}, {"second line", 0x20000, 1},
        {"Bob", 0x200000, 0},     {"bob@", -16, 0},  // UID, UFNAME, UEMAIL are never searched in the file
    };
    for (const Case &c : cases) EXPECT_EQ(adbook_match(kUser, 0, &r, c.text, c.flags), c.want) << c.text << c.flags;
    ADB_INDEX none = Rec("", "x", "y");
    // A record with an empty id has no entry file, so the file search returns 0.
    EXPECT_EQ(file_adbook_match(kUser, 0, &none, "x", -1), 0);
}

}  // namespace

namespace {

// With the "x-sjis" web character set, half-width kana of the stored names
// become full-width, in the index and in entry files.
TEST_F(AdbookTest, ShiftJisNamesAreStoredFullWidth) {
    // The conversion follows the web character set in the global Preference. Only name fields
    // change: the index name and UFNAME, but not the email or UCITY.
    strcpy(Preference.charset_web, "x-sjis");
    ADB_INDEX r{};
    strcpy(r.id, "k1");
    strcpy(r.name, "\xB1");  // half-width katakana A
    strcpy(r.email, "\xB1");  // not a name field: unchanged
    ASSERT_EQ(ADB_AdBookAdd(kUser, 0, &r), 0);
    ADB_INDEX got;
    ASSERT_EQ(ADB_AdBookGet(kUser, 0, &got, 0), 0);
    EXPECT_STREQ(got.name, "\x83\x41");
    EXPECT_STREQ(got.email, "\xB1");
    // The add converts a copy, so r keeps its byte.
    EXPECT_STREQ(r.name, "\xB1");  // the caller's record is left alone

    ADB_ENTRY e;
    clear_entry(&e);
    strcpy(e.UFNAME, "\xB1");
    strcpy(e.UCITY, "\xB1");
    ASSERT_EQ(ADB_write_adbook(kUser, 0, "k1", &e), 1);
    std::string text = ReadFile(Book("k1"));
    EXPECT_NE(text.find("UFNAME: \x83\x41\n"), std::string::npos);
    EXPECT_NE(text.find("UCITY: \xB1\n"), std::string::npos);
}

// f_replace ends the process on a missing file, as its callers expect.
TEST_F(AdbookTest, ReplaceInMissingFileEndsTheProcess) {
    // f_replace's returns 0, 1 and -1 would give 10, 11 or 9 here, so a result of 1 can only come
    // from f_replace ending the child process itself.
    EXPECT_EQ(twtest::RunInChild([&] { return f_replace(Book("none").c_str(), "a", "b") + 10; }), 1);
    EXPECT_NE(ReadFile(root.path("log/error.log")).find("file cann't open"), std::string::npos);
}

}  // namespace
