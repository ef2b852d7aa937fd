// libFuzzer target: arbitrary bytes as an address book's "groupinfo"
// (a count, 140-byte headers, member texts).
//
// The file is read here by offset as well: a count outside 0..512, headers
// past the end or a text outside the file make it unreadable, a header
// with an empty name or an empty text stops the reading. The store's
// readers give the groups of a file read whole and nothing otherwise, find
// each group by its name, and change nothing. A change of a file read
// whole keeps every group and reads back as the groups plus the change (a
// deletion takes every group of the name); a file not read whole is never
// rewritten.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/fuzz/fuzz_home.h"
#include "tarnwick_personal.h"

namespace {

constexpr int kBook = 1;  // the user's own book
constexpr size_t kHeader = 140;

struct Group {
    std::string name, members;
    bool operator==(const Group &) const = default;
};

enum class State { kClean, kStopped, kBad };

int32_t Int(const std::string &f, size_t at) {
    return static_cast<int32_t>(fuzzhome::Le32(reinterpret_cast<const uint8_t *>(f.data() + at)));
}

State Read(const std::string &f, std::vector<Group> &out) {
    out.clear();
    if (f.empty()) return State::kClean;
    if (f.size() < 4) return State::kBad;
    const int32_t count = Int(f, 0);
    if (count < 0 || count > GADB_MAX_GROUPS) return State::kBad;
    const int64_t texts = 4 + int64_t{count} * kHeader;
    if (texts > static_cast<int64_t>(f.size())) return State::kBad;
    for (int32_t i = 0; i < count; ++i) {
        const size_t h = 4 + static_cast<size_t>(i) * kHeader;
        const std::string name(f.data() + h + 4, strnlen(f.data() + h + 4, 127));
        const int64_t start = Int(f, h + 132), end = Int(f, h + 136);
        if (name.empty() || end < start) return State::kStopped;
        if (start < texts || end >= static_cast<int64_t>(f.size())) return State::kBad;
        const char *text = f.data() + start;
        const std::string members(text, strnlen(text, static_cast<size_t>(end - start + 1)));
        if (members.empty()) return State::kStopped;
        out.push_back({name, members});
    }
    return State::kClean;
}

std::vector<Group> StoreGroups() {
    GADB_GROUP *list = nullptr;
    int count = 0;
    const int bytes = GADB_readGroup(fuzzhome::kUser, kBook, &list, &count);
    FUZZ_CHECK(bytes == count * static_cast<int>(sizeof(GADB_GROUP)) && (count > 0) == (list != nullptr));
    std::vector<Group> out;
    for (int i = 0; i < count; ++i) out.push_back({list[i].name, list[i].members});
    CloseGroupInfo(list, count);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzzhome::BookDir() + "/groupinfo";
    const std::string input(reinterpret_cast<const char *>(data), size);
    FUZZ_CHECK(fuzzhome::WriteBytes(path, data, size));

    std::vector<Group> groups;
    const State state = Read(input, groups);
    const std::vector<Group> read = StoreGroups();
    FUZZ_CHECK(read == (state == State::kClean ? groups : std::vector<Group>()));
    for (size_t i = 0; i < read.size() && i < 8; ++i) {
        int first = 0;
        while (groups[first].name != groups[i].name) ++first;
        FUZZ_CHECK(GADB_findGroup(fuzzhome::kUser, kBook, groups[i].name.c_str()) == first);
        const GADB_GROUP *g = GADB_getGroup(fuzzhome::kUser, kBook, static_cast<int>(i));
        FUZZ_CHECK(g && groups[i].name == g->name && groups[i].members == g->members);
    }
    // (One group at a time, the store also shows those before damage.)
    if (state == State::kClean) FUZZ_CHECK(!GADB_getGroup(fuzzhome::kUser, kBook, static_cast<int>(read.size())));
    FUZZ_CHECK(twtest::ReadFile(path) == input);

    const Group added{"fuzz group", "alice@example.test\n"};
    const int add = GADB_addGroup(fuzzhome::kUser, kBook, added.name.c_str(), added.members.c_str());
    if (state != State::kClean) {
        FUZZ_CHECK(add == 0 && twtest::ReadFile(path) == input);
        return 0;
    }
    if (groups.size() >= GADB_MAX_GROUPS) {
        FUZZ_CHECK(add == -1);
        return 0;
    }
    FUZZ_CHECK(add == 1);
    groups.push_back(added);
    FUZZ_CHECK(StoreGroups() == groups);

    // Every group of that name goes (the input may hold some).
    FUZZ_CHECK(GADB_delGroup(fuzzhome::kUser, kBook, added.name.c_str()) == 1);
    std::erase_if(groups, [&](const Group &g) { return g.name == added.name; });
    FUZZ_CHECK(StoreGroups() == groups);
    return 0;
}
