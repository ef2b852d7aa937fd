// libFuzzer target: arbitrary bytes as an address book's index ".AIDX"
// (504-byte records) and categories ".CATEGORY" (56-byte records).
//
// Input: a 2-byte little-endian length n, then the index's first n bytes
// (n cut to what is there), then the category file.
//
// Index: the count is the whole records the file holds; each record reads
// back as stored with every text ended inside its field, the whole load
// gives the same records (names trimmed of blanks), the lookup by entry ID
// finds the first record with that ID, and reading changes nothing. An
// added record reads back and its removal leaves the records of the input.
// Categories: the load gives the whole records (names ended in their
// field), the default is the first record marked default; making a
// category the default marks it alone and keeps every other field.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/fuzz/fuzz_home.h"
#include "tarnwick_personal.h"

namespace {

constexpr int kBook = 1;  // the user's own book
constexpr size_t kRec = sizeof(ADB_INDEX);
constexpr size_t kCat = sizeof(ADB_CATEGORY);

template <size_t N>
bool Ends(const char (&field)[N]) {
    return memchr(field, 0, N) != nullptr;
}

ADB_INDEX Stored(const std::string &bytes, size_t i) {
    ADB_INDEX r;
    memcpy(&r, bytes.data() + i * kRec, kRec);
    r.id[sizeof r.id - 1] = r.name[sizeof r.name - 1] = r.text2[sizeof r.text2 - 1] = '\0';
    r.text3[sizeof r.text3 - 1] = r.email[sizeof r.email - 1] = r.category[sizeof r.category - 1] = '\0';
    return r;
}

void CheckIndex(const std::string &path, const std::string &bytes) {
    const int n = static_cast<int>(bytes.size() / kRec);
    FUZZ_CHECK(ADB_AdBookNum(fuzzhome::kUser, kBook) == n);
    ADB_INDEX got;
    for (int i = 0; i < n && i < 16; ++i) {
        const ADB_INDEX want = Stored(bytes, static_cast<size_t>(i));
        FUZZ_CHECK(ADB_AdBookGet(fuzzhome::kUser, kBook, &got, i) == 0 && memcmp(&got, &want, kRec) == 0);
        int first = 0;
        while (strncmp(Stored(bytes, static_cast<size_t>(first)).id, want.id, 31) != 0) ++first;
        FUZZ_CHECK(ADB_xdir_find_address(fuzzhome::kUser, kBook, want.id) == first + 1);
    }
    FUZZ_CHECK(ADB_AdBookGet(fuzzhome::kUser, kBook, &got, n) == -1);
    ADB_INDEX *all = nullptr;
    FUZZ_CHECK(ADB_load_address(fuzzhome::kUser, kBook, &all) == n && (n > 0) == (all != nullptr));
    for (int i = 0; i < n; ++i) {
        const ADB_INDEX &r = all[i];
        FUZZ_CHECK(Ends(r.id) && Ends(r.name) && Ends(r.text2) && Ends(r.text3) && Ends(r.email) && Ends(r.category));
        FUZZ_CHECK(strcmp(r.id, Stored(bytes, static_cast<size_t>(i)).id) == 0);
        FUZZ_CHECK(r.name[0] != ' ' && (!r.name[0] || r.name[strlen(r.name) - 1] != ' '));
    }
    free(all);
    FUZZ_CHECK(twtest::ReadFile(path) == bytes);
}

void CheckCategories(const std::string &path, const std::string &bytes) {
    const int n = static_cast<int>(bytes.size() / kCat);
    ADB_CATEGORY *cats = nullptr;
    FUZZ_CHECK(ADB_load_category(fuzzhome::kUser, kBook, &cats) == n && (n > 0) == (cats != nullptr));
    int want_default = ADB_CATEGORY_ALL;
    for (int i = 0; i < n; ++i) {
        ADB_CATEGORY c;
        memcpy(&c, bytes.data() + static_cast<size_t>(i) * kCat, kCat);
        c.name[sizeof c.name - 1] = '\0';
        FUZZ_CHECK(memcmp(&cats[i], &c, kCat) == 0);
        if (c.is_default && want_default == ADB_CATEGORY_ALL) want_default = c.index;
    }
    FUZZ_CHECK(ADB_get_defcate(fuzzhome::kUser, kBook) == want_default);
    FUZZ_CHECK(twtest::ReadFile(path) == bytes);
    if (n == 0) {
        free(cats);
        return;
    }
    const int index = cats[n - 1].index;
    FUZZ_CHECK(ADB_set_defcate(fuzzhome::kUser, kBook, index) == 0);
    const std::string now = twtest::ReadFile(path);
    FUZZ_CHECK(now.size() == static_cast<size_t>(n) * kCat);
    for (int i = 0; i < n; ++i) {
        ADB_CATEGORY c;
        memcpy(&c, now.data() + static_cast<size_t>(i) * kCat, kCat);
        FUZZ_CHECK(c.is_default == (c.index == index ? 1 : 0));
        c.is_default = cats[i].is_default;
        FUZZ_CHECK(memcmp(&c, &cats[i], kCat) == 0);
    }
    FUZZ_CHECK(ADB_get_defcate(fuzzhome::kUser, kBook) == index);
    free(cats);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &dir = fuzzhome::BookDir();
    std::string index, cats;
    if (!fuzzhome::SplitPair(data, size, index, cats)) return 0;
    const std::string index_path = dir + "/.AIDX", cat_path = dir + "/.CATEGORY";
    FUZZ_CHECK(fuzzhome::WriteText(index_path, index) && fuzzhome::WriteText(cat_path, cats));

    CheckIndex(index_path, index);
    CheckCategories(cat_path, cats);

    // An added record reads back; removing it leaves the input's records.
    const int count = static_cast<int>(index.size() / kRec);
    ADB_INDEX rec;
    memset(&rec, 0, sizeof rec);
    strcpy(rec.id, "fuzzentry");
    strcpy(rec.name, "Fuzz Entry");
    strcpy(rec.email, "fuzz@example.test");
    strcpy(rec.category, "10001");
    FUZZ_CHECK(ADB_AdBookAdd(fuzzhome::kUser, kBook, &rec) >= 0);
    FUZZ_CHECK(ADB_AdBookNum(fuzzhome::kUser, kBook) == count + 1);
    ADB_INDEX got;
    FUZZ_CHECK(ADB_AdBookGet(fuzzhome::kUser, kBook, &got, count) == 0 && memcmp(&got, &rec, kRec) == 0);
    FUZZ_CHECK(ADB_AdBookDel(fuzzhome::kUser, kBook, count) == 0);
    const std::string after = twtest::ReadFile(index_path);
    FUZZ_CHECK(after.size() == static_cast<size_t>(count) * kRec && index.compare(0, after.size(), after) == 0);
    return 0;
}
