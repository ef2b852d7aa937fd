// libFuzzer target: arbitrary bytes as a user's two tag files, the labels
// ".tag_item" and the marks ".tag_info" (a 512-byte header, then
// 2,048-byte labels or 1,024-byte marks).
//
// Input: a 2-byte little-endian length n, then the label file's first n
// bytes (n cut to what is there), then the mark file.
//
// A read-only open gives every whole record of both files, each text
// ended inside its field and otherwise as stored, and changes neither
// file. A writable open keeps the whole records and leaves each file a
// header and whole records. Then a label is made (one more than the
// highest ID, appended; refused only when the user has 100 labels, the
// name is taken or no higher ID exists), a resource marked with it and the
// label removed: afterwards the labels are those of the input again and
// the marks those of the input without any that name the removed ID.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/fuzz/fuzz_home.h"
#include "tarnwick_mailstore.h"

namespace {

constexpr size_t kHdr = MTAG_HDR_SIZE;

// The whole records of a file's bytes as the reader must give them.
template <typename Rec>
std::vector<Rec> Records(const std::string &bytes) {
    std::vector<Rec> out;
    for (size_t off = kHdr; off + sizeof(Rec) <= bytes.size(); off += sizeof(Rec)) {
        Rec r;
        memcpy(&r, bytes.data() + off, sizeof r);
        out.push_back(r);
    }
    return out;
}

void Terminate(MTAG_LABEL &l) {
    l.name[sizeof l.name - 1] = '\0';
    l.desc[sizeof l.desc - 1] = '\0';
}
void Terminate(MTAG_MAP &m) { m.res[sizeof m.res - 1] = '\0'; }

template <typename Rec>
bool Same(const Rec *have, int count, std::vector<Rec> want) {
    if (count != static_cast<int>(want.size())) return false;
    for (int i = 0; i < count; ++i) {
        Terminate(want[static_cast<size_t>(i)]);
        if (memcmp(&have[i], &want[static_cast<size_t>(i)], sizeof(Rec)) != 0) return false;
    }
    return true;
}

// The same records in any order (removals move the last record into the
// gap).
template <typename Rec>
bool SameSet(const std::vector<Rec> &a, const std::vector<Rec> &b) {
    auto key = [](const Rec &r) { return std::string(reinterpret_cast<const char *>(&r), sizeof r); };
    std::vector<std::string> x, y;
    for (const Rec &r : a) x.push_back(key(r));
    for (const Rec &r : b) y.push_back(key(r));
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    return x == y;
}

// After a writable open or a change: the header and whole records.
bool WholeFile(const std::string &bytes, size_t rec) {
    return bytes.size() >= kHdr && (bytes.size() - kHdr) % rec == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &home = fuzzhome::Setup();
    std::string items_in, maps_in;
    if (!fuzzhome::SplitPair(data, size, items_in, maps_in)) return 0;
    const std::string items_path = home + "/.tag_item", maps_path = home + "/.tag_info";
    FUZZ_CHECK(fuzzhome::WriteText(items_path, items_in) && fuzzhome::WriteText(maps_path, maps_in));

    std::vector<MTAG_LABEL> labels = Records<MTAG_LABEL>(items_in);
    std::vector<MTAG_MAP> marks = Records<MTAG_MAP>(maps_in);
    for (MTAG_LABEL &l : labels) Terminate(l);
    for (MTAG_MAP &m : marks) Terminate(m);

    MTAG_HANDLE h;
    FUZZ_CHECK(MTAG_Open(&h, home.c_str(), MTAG_MODE_READ, MTAG_MODE_READ) == MTAG_OK);
    FUZZ_CHECK(Same(h.items, h.item_count, labels) && Same(h.maps, h.map_count, marks));
    for (const MTAG_LABEL &l : labels) {
        MTAG_LABEL got;
        FUZZ_CHECK(MTAG_LblGet(&h, l.id, &got) == MTAG_OK && got.id == l.id);
        MTAG_MAP *list = nullptr;
        int count = 0;
        const int rc = MTAG_MapGetByTag(&h, l.id, &list, &count);
        const auto want = std::count_if(marks.begin(), marks.end(), [&](const MTAG_MAP &m) { return m.tag == l.id; });
        FUZZ_CHECK((rc == MTAG_OK || rc == MTAG_ENOTFOUND) && count == want);
        for (int i = 0; i < count; ++i) FUZZ_CHECK(list[i].tag == l.id);
        free(list);
    }
    MTAG_Close(&h);
    FUZZ_CHECK(twtest::ReadFile(items_path) == items_in && twtest::ReadFile(maps_path) == maps_in);

    FUZZ_CHECK(MTAG_Open(&h, home.c_str(), MTAG_MODE_WRITE, MTAG_MODE_WRITE) == MTAG_OK);
    FUZZ_CHECK(Same(h.items, h.item_count, labels) && Same(h.maps, h.map_count, marks));
    MTAG_Close(&h);
    const std::string items_open = twtest::ReadFile(items_path), maps_open = twtest::ReadFile(maps_path);
    FUZZ_CHECK(WholeFile(items_open, MTAG_ITEM_SIZE) && WholeFile(maps_open, MTAG_MAP_SIZE));

    MTAG_LABEL label;
    memset(&label, 0, sizeof label);
    strcpy(label.name, "fuzz label");
    strcpy(label.desc, "made by the fuzz target");
    uint32_t high = 0;
    bool taken = false;
    for (const MTAG_LABEL &l : labels) {
        high = std::max(high, l.id);
        taken = taken || (l.charset == label.charset && strcmp(l.name, label.name) == 0);
    }
    uint32_t id = 0;
    const int made = MLBL_Create(fuzzhome::kUser, &id, &label);
    if (labels.size() >= MTAG_MAX_LABELS || high == UINT32_MAX) {
        FUZZ_CHECK(made == MTAG_EFULL);
    } else if (taken) {
        FUZZ_CHECK(made == MTAG_EEXIST);
    } else {
        FUZZ_CHECK(made == MTAG_OK && id == high + 1);
    }
    if (made != MTAG_OK) {
        FUZZ_CHECK(twtest::ReadFile(items_path) == items_open);
        return 0;
    }
    const std::string items_made = twtest::ReadFile(items_path);
    FUZZ_CHECK(items_made.size() == items_open.size() + MTAG_ITEM_SIZE && items_made.compare(0, items_open.size(), items_open) == 0);
    MTAG_LABEL got;
    FUZZ_CHECK(MLBL_Edit(fuzzhome::kUser, id, &got) == MTAG_OK && strcmp(got.name, label.name) == 0);

    const int marked = MRES_Mark(fuzzhome::kUser, id, MTAG_TYPE_MESSAGE, "inbox\tfuzz.msg");
    FUZZ_CHECK(marked == MTAG_OK || marked == MTAG_EEXIST);
    FUZZ_CHECK(MLBL_Remove(fuzzhome::kUser, id) == MTAG_OK);

    FUZZ_CHECK(MTAG_Open(&h, home.c_str(), MTAG_MODE_READ, MTAG_MODE_READ) == MTAG_OK);
    std::vector<MTAG_LABEL> labels_now(h.items, h.items + h.item_count);
    std::vector<MTAG_MAP> marks_now(h.maps, h.maps + h.map_count);
    MTAG_Close(&h);
    std::vector<MTAG_MAP> kept;
    for (const MTAG_MAP &m : marks)
        if (m.tag != id) kept.push_back(m);
    FUZZ_CHECK(SameSet(labels_now, labels) && SameSet(marks_now, kept));
    FUZZ_CHECK(WholeFile(twtest::ReadFile(items_path), MTAG_ITEM_SIZE) &&
          WholeFile(twtest::ReadFile(maps_path), MTAG_MAP_SIZE));
    return 0;
}
