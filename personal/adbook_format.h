// Address-book storage: the sizes and offsets of the ".AIDX" and
// ".CATEGORY" records and of the in-memory entry, and the table of entry
// fields that the entry reader, the writer and the search share.
//
// Invariants of an address-book directory (cited by the tests):
//   I1  ".AIDX" is whole 504-byte records (MFILE_Rec*: an append that
//       failed halfway is overwritten by the next one, a delete rewrites
//       the file by rename).
//   I2  ".CATEGORY" is whole 56-byte records, little-endian, replaced whole
//       (tw::AtomicFile) under the writer's exclusive lock.
//   I3  Every line of an entry file is "KEY: value" ending in a line feed;
//       no value holds a CR or LF (the memo's line breaks are tabs), so a
//       value can never start a line of its own.
//   I4  An entry file is replaced whole; a failed write leaves the old one.
//   I5  An entry file's name is a checked entry ID (ADB_EntryIDCheck), so
//       it never leaves the book's directory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarnwick_personal.h"

namespace tw::adbook {

constexpr int kIndexSize = 504;
constexpr int kCategorySize = 56;
constexpr int kEntryIDMax = 31;
constexpr size_t kLineMax = 1023;  // longest entry-file line read

static_assert(sizeof(ADB_INDEX) == kIndexSize);
static_assert(offsetof(ADB_INDEX, name) == 32);
static_assert(offsetof(ADB_INDEX, text2) == 96);
static_assert(offsetof(ADB_INDEX, text3) == 224);
static_assert(offsetof(ADB_INDEX, email) == 352);
static_assert(offsetof(ADB_INDEX, category) == 480);

static_assert(sizeof(ADB_CATEGORY) == kCategorySize);
static_assert(offsetof(ADB_CATEGORY, name) == 4);
static_assert(offsetof(ADB_CATEGORY, is_default) == 54);

static_assert(sizeof(ADB_ENTRY) == 3800);
static_assert(offsetof(ADB_ENTRY, UGENDER) == 320);
static_assert(offsetof(ADB_ENTRY, UEMAIL) == 321);
static_assert(offsetof(ADB_ENTRY, UMEMO) == 1384);
static_assert(offsetof(ADB_ENTRY, UCATEGORY_INDEX) == 2024);
static_assert(offsetof(ADB_ENTRY, UCUSTOM) == 2768);
static_assert(offsetof(ADB_ENTRY, UPIEID) == 3792);
static_assert(offsetof(ADB_ENTRY, UICQID) == 3796);

// How a field is stored in the entry file.
enum class FieldKind : uint8_t {
    kText,    // one line, CR and LF written as spaces
    kMemo,    // line breaks written as tabs
    kGender,  // one character, always written
    kNumber,  // uint32, "%lu", only when non-zero
};

struct Field {
    const char *key;    // without the ": "
    size_t offset;      // into ADB_ENTRY
    size_t width;       // bytes of the field
    FieldKind kind;
    uint32_t bit;       // search bit (0: the search never tests it)
    bool sjis_wide;     // half-width kana made full-width before writing
    bool always;        // written even when empty
};

#define TW_ADB_TEXT(key, member, bit, wide) \
    Field{#key, offsetof(ADB_ENTRY, member), sizeof(ADB_ENTRY::member), FieldKind::kText, bit, wide, false}
#define TW_ADB_CUSTOM(n)                                                                                  \
    Field{"UCUSTOM" #n, offsetof(ADB_ENTRY, UCUSTOM) + ((n)-1) * 128, 128, FieldKind::kText, 0, true, false}

// In the order the writer emits them.
inline constexpr Field kFields[] = {
    {"UID", offsetof(ADB_ENTRY, UID), 64, FieldKind::kText, 0, true, false},
    {"UGENDER", offsetof(ADB_ENTRY, UGENDER), 1, FieldKind::kGender, 0, false, true},
    TW_ADB_TEXT(UEMAIL, UEMAIL, 0, false),
    TW_ADB_TEXT(UURL, UURL, 0x10, false),
    TW_ADB_TEXT(UPHOTO, UPHOTO, 0x20, false),
    TW_ADB_TEXT(UFNAME, UFNAME, 0, true),
    TW_ADB_TEXT(ULNAME, ULNAME, 0, true),
    TW_ADB_TEXT(UOCC, UOCC, 0x40, true),
    TW_ADB_TEXT(UCOUNTRY, UCOUNTRY, 0x80, false),
    TW_ADB_TEXT(UCITY, UCITY, 0x100, false),
    TW_ADB_TEXT(UADDRESS, UADDRESS, 0x200, true),
    TW_ADB_TEXT(UCOMPANY, UCOMPANY, 0x400, true),
    TW_ADB_TEXT(UHOME_TEL, UHOME_TEL, 0x800, false),
    TW_ADB_TEXT(UOFFICE_TEL, UOFFICE_TEL, 0x1000, false),
    TW_ADB_TEXT(UFAX, UFAX, 0x2000, false),
    TW_ADB_TEXT(UBIRTHDAY, UBIRTHDAY, 0x4000, false),
    {"UPIEID", offsetof(ADB_ENTRY, UPIEID), 4, FieldKind::kNumber, 0, false, false},
    {"UICQID", offsetof(ADB_ENTRY, UICQID), 4, FieldKind::kNumber, 0, false, false},
    TW_ADB_TEXT(UMOBIL, UMOBIL, 0x8000, false),
    TW_ADB_TEXT(UPAGER, UPAGER, 0x10000, false),
    {"UCATEGORY_INDEX", offsetof(ADB_ENTRY, UCATEGORY_INDEX), 24, FieldKind::kText, 0, false, true},
    {"UMEMO", offsetof(ADB_ENTRY, UMEMO), 256, FieldKind::kMemo, 0x20000, true, false},
    TW_ADB_TEXT(UCOMPANY_ADDR, UCOMPANY_ADDR, 0x40000, true),
    TW_ADB_TEXT(UCOMPANY_URL, UCOMPANY_URL, 0x80000, false),
    TW_ADB_TEXT(UCOMPANY_ZIP, UCOMPANY_ZIP, 0x400000, false),
    TW_ADB_TEXT(UCOMPANY_EMAIL, UCOMPANY_EMAIL, 0x10000000, false),
    TW_ADB_TEXT(UCOMPANY_TEL2, UCOMPANY_TEL2, 0x8000000, false),
    TW_ADB_TEXT(UHOME_ZIP, UHOME_ZIP, 0x100000, false),
    TW_ADB_TEXT(UHOME_FAX, UHOME_FAX, 0x1000000, false),
    TW_ADB_TEXT(UHOME_TEL2, UHOME_TEL2, 0x800000, false),
    TW_ADB_TEXT(UHOME_CITY, UHOME_CITY, 0x2000000, false),
    TW_ADB_TEXT(UHOME_PREFECTURE, UHOME_PREFECTURE, 0x4000000, false),
    TW_ADB_TEXT(UCOMPANY_CITY, UCOMPANY_CITY, 0x20000000, false),
    TW_ADB_TEXT(UCOMPANY_PREFECTURE, UCOMPANY_PREFECTURE, 0x40000000, false),
    TW_ADB_CUSTOM(1), TW_ADB_CUSTOM(2), TW_ADB_CUSTOM(3), TW_ADB_CUSTOM(4),
    TW_ADB_CUSTOM(5), TW_ADB_CUSTOM(6), TW_ADB_CUSTOM(7), TW_ADB_CUSTOM(8),
};

#undef TW_ADB_TEXT
#undef TW_ADB_CUSTOM

inline char *FieldText(ADB_ENTRY &e, const Field &f) { return reinterpret_cast<char *>(&e) + f.offset; }
inline const char *FieldText(const ADB_ENTRY &e, const Field &f) {
    return reinterpret_cast<const char *>(&e) + f.offset;
}

}  // namespace tw::adbook
