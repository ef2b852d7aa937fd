// libFuzzer target: arbitrary bytes as a domain's USER.DB (3,072-byte
// entries, each owned by the name in its first 64 bytes), with the entry
// alice's ".userinfo" names.
//
// Input: one byte k (k % 8: alice's recorded entry, 0 for none), then the
// file. An entry belongs to alice when its owner field is "alice" or
// empty. The writers must touch only alice's entry:
//   - the password copy is written into the recorded entry when it is
//     alice's (its 76 bytes at 2,668, nothing else), refused otherwise;
//   - storing alice's information writes the recorded entry when it is
//     hers and in the file (keeping its password copy), else appends one
//     after the last whole entry, and records where it went;
//   - removing her entry, when every entry after it is ownerless, cuts
//     the file to the entries before it.
// Every other whole entry keeps its bytes throughout.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/fuzz/fuzz_home.h"
#include "tarnwick_accounts.h"

namespace {

constexpr size_t kEntry = USER_DB_RECORD_SIZE;

std::string Owner(const std::string &db, size_t slot) {
    const char *p = db.data() + slot * kEntry;
    return std::string(p, strnlen(p, 63));
}

bool Hers(const std::string &db, size_t slot) {
    const std::string owner = Owner(db, slot);
    return owner.empty() || owner == "alice";
}

// Whole entries of a and b agree except the one at `skip`.
bool OthersKept(const std::string &a, const std::string &b, size_t skip, size_t entries) {
    for (size_t i = 0; i < entries; ++i)
        if (i != skip && a.compare(i * kEntry, kEntry, b, i * kEntry, kEntry) != 0) return false;
    return true;
}

int RecordedIndex(const std::string &info_path) {
    const std::string text = twtest::ReadFile(info_path);
    return text.compare(0, 7, "INDEX: ") == 0 ? atoi(text.c_str() + 7) : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &home = fuzzhome::Setup();
    static std::string path;
    if (path.empty()) {
        char dir[TW_PATH_MAX];
        // The call names the domain's group directory; USER.DB is beside it.
        FUZZ_CHECK(MakeDomainDir("example.test", dir) == 0 && strrchr(dir, '/'));
        *strrchr(dir, '/') = '\0';
        path = std::string(dir) + "/USER.DB";
    }
    if (size < 1) return 0;
    const std::string info_path = home + "/.userinfo";
    const int k = data[0] % 8;
    const std::string input(reinterpret_cast<const char *>(data + 1), size - 1);
    const size_t count = input.size() / kEntry;
    FUZZ_CHECK(fuzzhome::WriteBytes(path, input.data(), input.size()));
    FUZZ_CHECK(fuzzhome::WriteText(info_path, "INDEX: " + std::to_string(k) + "\nNAME: Alice\n"));

    // The password copy.
    PasswordRecord rec;
    memset(&rec, 0, sizeof rec);
    strcpy(rec.crypted, "$1$fuzzsalt$0123456789abcdefghijkl");
    rec.level = 2;
    const size_t slot = static_cast<size_t>(k) - 1;
    const bool in_place = k > 0 && slot < count && Hers(input, slot);
    const int pwd = updateAllUserInfoPwd(fuzzhome::kUser, &rec);
    std::string now = twtest::ReadFile(path);
    if (k == 0) {
        FUZZ_CHECK(pwd == 0 && now == input);
    } else if (!in_place) {
        FUZZ_CHECK(pwd == -1 && now == input);
    } else {
        FUZZ_CHECK(pwd == 0 && now.size() == input.size());
        FUZZ_CHECK(now.compare(0, slot * kEntry + USER_DB_PASSWD_OFFSET, input, 0, slot * kEntry + USER_DB_PASSWD_OFFSET) == 0);
        FUZZ_CHECK(now.compare(slot * kEntry + USER_DB_PASSWD_OFFSET, PASSWD_RECORD_SIZE,
                          reinterpret_cast<const char *>(&rec), PASSWD_RECORD_SIZE) == 0);
        const size_t after = slot * kEntry + USER_DB_PASSWD_OFFSET + PASSWD_RECORD_SIZE;
        FUZZ_CHECK(now.compare(after, std::string::npos, input, after, std::string::npos) == 0);
    }
    const std::string before_store = now;

    // Alice's information.
    UserInfo ui;
    memset(&ui, 0, sizeof ui);
    ui.index = k;
    ui.name = const_cast<char *>("Alice Fuzz");
    ui.email = const_cast<char *>("alice@example.test");
    FUZZ_CHECK(uinfo_store(fuzzhome::kUser, &ui) == 0);
    const size_t at = in_place ? slot : count;
    FUZZ_CHECK(ui.index == static_cast<int>(at) + 1 && RecordedIndex(info_path) == ui.index);
    now = twtest::ReadFile(path);
    FUZZ_CHECK(now.size() >= (at + 1) * kEntry && OthersKept(now, before_store, at, count));
    FUZZ_CHECK(Owner(now, at) == "alice" && now.compare(at * kEntry + 64, 10, "Alice Fuzz") == 0);
    const std::string pass_copy = in_place ? before_store.substr(at * kEntry + USER_DB_PASSWD_OFFSET, PASSWD_RECORD_SIZE)
                                           : std::string(PASSWD_RECORD_SIZE, '\0');
    FUZZ_CHECK(now.compare(at * kEntry + USER_DB_PASSWD_OFFSET, PASSWD_RECORD_SIZE, pass_copy) == 0);
    FUZZ_CHECK(now.size() == (in_place ? before_store.size() : (count + 1) * kEntry));

    // Her removal, when nothing after her entry has an owner to move.
    const size_t entries = now.size() / kEntry;
    bool ownerless_after = true;
    for (size_t i = at + 1; i < entries; ++i) ownerless_after = ownerless_after && Owner(now, i).empty();
    if (!ownerless_after) return 0;
    FUZZ_CHECK(delAllUserInfo(fuzzhome::kUser) == 0);
    const std::string after = twtest::ReadFile(path);
    FUZZ_CHECK(after.size() == at * kEntry && now.compare(0, after.size(), after) == 0);
    return 0;
}
