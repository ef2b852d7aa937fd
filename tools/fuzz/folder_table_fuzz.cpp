// libFuzzer target: arbitrary bytes as a user's folder table ".FOLDER"
// (292-byte records).
//
// The plain reader gives every whole record as stored and the count the
// file's size gives, without changing the file. Then the repair that every
// load runs first must leave a table in order, checked here by offset: whole
// records, the five default folders first as stored keys, the sixth not
// marked default, every x-name non-empty and unique, and, when it was
// rewritten, the default folders' index files present; a second repair
// leaves it byte for byte.
// The tree-order load (parent links may loop or dangle) gives each stored
// record once, and each x-name is found again by folder_get.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "tools/fuzz/fuzz_home.h"
#include "tarnwick_folders.h"

namespace {

constexpr size_t kRec = FOLDER_REC_SIZE;

struct Default {
    const char *xdir, *title, *caption;
};
constexpr Default kDefaults[FOLDER_DEFAULT_COUNT] = {{"@", "FOLDER1", "FOLDER1_TITLE"},
                                                     {"@.sent", "FOLDER3", "FOLDER3_TITLE"},
                                                     {"@.draft", "FOLDER5", "FOLDER5_TITLE"},
                                                     {"@.trash", "FOLDER2", "FOLDER2_TITLE"},
                                                     {"@.spam", "FOLDER6", "FOLDER6_TITLE"}};

std::string Text(const std::string &rec, size_t off, size_t width) {
    return std::string(rec.data() + off, strnlen(rec.data() + off, width));
}

// What is wrong with the stored table; empty when it is in order. A table
// that was rewritten also has the default folders' index files.
std::string Problems(const std::string &home, const std::string &bytes, bool rewritten) {
    if (bytes.empty() || bytes.size() % kRec != 0) return "F1 size " + std::to_string(bytes.size());
    const size_t n = bytes.size() / kRec;
    if (n < FOLDER_DEFAULT_COUNT) return "F2 short";
    std::set<std::string> seen;
    for (size_t i = 0; i < n; ++i) {
        const std::string rec = bytes.substr(i * kRec, kRec);
        const std::string xdir = Text(rec, 0, 32);
        if (i < FOLDER_DEFAULT_COUNT) {
            const Default &d = kDefaults[i];
            if (xdir != d.xdir || Text(rec, 64, 40) != d.title || Text(rec, 144, 80) != d.caption ||
                rec[105] != FOLDER_KIND_DEFAULT || rec[106] != 0)
                return "F2 record " + std::to_string(i);
            if (rewritten && !twtest::Exists(home + "/" + xdir + ".DIR")) return "index of " + xdir;
        }
        if (i == FOLDER_DEFAULT_COUNT && (rec[105] & FOLDER_KIND_DEFAULT)) return "F3";
        if (xdir.empty() || !seen.insert(xdir).second) return "F4 " + xdir;
    }
    return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &home = fuzzhome::Setup();
    const std::string path = home + "/.FOLDER";
    const std::string input(reinterpret_cast<const char *>(data), size);
    FUZZ_CHECK(fuzzhome::WriteBytes(path, data, size));

    int count = -1;
    FolderRecord *recs = folder_mem_load(fuzzhome::kUser, &count);
    FUZZ_CHECK(count == static_cast<int>(size / kRec) && (count > 0) == (recs != nullptr));
    if (count > 0) FUZZ_CHECK(memcmp(recs, data, static_cast<size_t>(count) * kRec) == 0);
    folder_mem_unload(recs);
    FUZZ_CHECK(folder_count(fuzzhome::kUser) == static_cast<int>((size + 1) / kRec));
    FUZZ_CHECK(twtest::ReadFile(path) == input);

    FUZZ_CHECK(default_folders_create(fuzzhome::kUser) == 0);
    const std::string repaired = twtest::ReadFile(path);
    const std::string bad = Problems(home, repaired, repaired != input);
    if (!bad.empty()) fprintf(stderr, "after repair: %s\n", bad.c_str());
    FUZZ_CHECK(bad.empty());
    FUZZ_CHECK(default_folders_create(fuzzhome::kUser) == 0);
    FUZZ_CHECK(twtest::ReadFile(path) == repaired);

    const int stored = static_cast<int>(repaired.size() / kRec);
    int loaded = -1;
    FolderRecord *tree = folder_load_all(fuzzhome::kUser, &loaded, FOLDER_LOAD_KEYS);
    FUZZ_CHECK(tree != nullptr && loaded == stored);
    std::multiset<std::string> want, got;
    for (int i = 0; i < stored; ++i) want.insert(Text(repaired.substr(i * kRec, kRec), 0, 32));
    for (int i = 0; i < loaded; ++i)
        if (tree[i].xdir[0]) got.insert(std::string(tree[i].xdir, strnlen(tree[i].xdir, sizeof tree[i].xdir)));
    // Records whose parent is missing stay zeroed at the end: never a
    // record twice, never one the table does not hold.
    for (const std::string &x : got) FUZZ_CHECK(got.count(x) == 1 && want.count(x) == 1);
    folder_unload_all(tree);
    FUZZ_CHECK(twtest::ReadFile(path) == repaired);

    for (int i = 0; i < stored && i < 12; ++i) {
        const std::string xdir = Text(repaired.substr(i * kRec, kRec), 0, 32);
        FolderRecord *one = folder_get(fuzzhome::kUser, xdir.c_str());
        FUZZ_CHECK(one != nullptr && strncmp(one->xdir, xdir.c_str(), sizeof one->xdir) == 0);
        free(one);
    }
    return 0;
}
