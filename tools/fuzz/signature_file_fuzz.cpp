// libFuzzer target: arbitrary bytes as a user's signature file
// ".signature" (32 slots of 128 bytes, the default byte, the texts).
//
// The file is read here by offset as well. The store's readers must give
// exactly the used slots (those in order from the first, numbered and of a
// non-zero kind) with their titles and texts, refuse a file whose slot
// directory is cut or whose texts lie outside it, and change nothing.
// A change of a readable file rewrites it compactly (texts back to back
// from the end of the directory, the file ending with the last text) and
// keeps every slot; a file that cannot be read is never rewritten. Adding
// and deleting a slot then behave as on a list.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/fuzz/fuzz_home.h"
#include "tarnwick_personal.h"

namespace {

constexpr size_t kSlot = 128;
constexpr size_t kDefault = SIGN_SLOTS * kSlot;
constexpr size_t kTexts = kDefault + 1;

struct Slot {
    int kind;
    std::string title, text;
};

// The used slots; false when the file cannot be read as a signature file.
bool Read(const std::string &f, std::vector<Slot> &out) {
    out.clear();
    if (f.size() < kTexts) return false;
    for (size_t i = 0; i < SIGN_SLOTS; ++i) {
        const auto *s = reinterpret_cast<const uint8_t *>(f.data() + i * kSlot);
        if (s[0] != i || s[1] == 0) break;
        const uint64_t start = fuzzhome::Le32(s + 4), end = fuzzhome::Le32(s + 8);
        if (start < kTexts || end >= f.size() || end + 1 < start) return false;
        const char *title = reinterpret_cast<const char *>(s + 12);
        out.push_back({s[1], std::string(title, strnlen(title, SIGN_TITLE_SIZE - 1)),
                       f.substr(start, end + 1 - start)});
    }
    return true;
}

// The store's readers against the slots.
void CheckReaders(const std::vector<Slot> &slots, bool readable, int default_slot) {
    for (int i = 0; i <= SIGN_SLOTS; ++i) {
        const SIGNATURE_REC *r = getSignature(fuzzhome::kUser, i);
        const bool used = readable && static_cast<size_t>(i) < slots.size();
        FUZZ_CHECK((r != nullptr) == used);
        if (!r) continue;
        const Slot &s = slots[static_cast<size_t>(i)];
        FUZZ_CHECK(r->kind == s.kind && r->title == s.title && memchr(r->title, 0, SIGN_TITLE_SIZE));
        // The text as a C string: up to a zero byte a damaged file holds.
        const std::string text(s.text.c_str());
        FUZZ_CHECK(r->length == static_cast<int>(text.size()) && memcmp(r->text, text.data(), text.size() + 1) == 0);
    }
    const char *titles = user_getsignature_subject(fuzzhome::kUser);
    FUZZ_CHECK((titles != nullptr) == readable);
    for (size_t i = 0; titles && i < SIGN_SLOTS; ++i) {
        const char *t = titles + i * SIGN_TITLE_SIZE;
        FUZZ_CHECK(i < slots.size() ? slots[i].title == t : *t == '\0');
    }
    FUZZ_CHECK(getDefaultSignature(fuzzhome::kUser) == (readable ? default_slot : -2));
}

// A file written by the store: used slots, then zero slots, the texts back
// to back.
void CheckCompact(const std::string &f, const std::vector<Slot> &slots) {
    std::vector<Slot> again;
    FUZZ_CHECK(Read(f, again) && again.size() == slots.size());
    size_t at = kTexts;
    for (size_t i = 0; i < slots.size(); ++i) {
        FUZZ_CHECK(again[i].kind == slots[i].kind && again[i].title == slots[i].title && again[i].text == slots[i].text);
        at += slots[i].text.size();
    }
    FUZZ_CHECK(f.size() == at);
    for (size_t i = slots.size(); i < SIGN_SLOTS; ++i) FUZZ_CHECK(f.compare(i * kSlot, kSlot, std::string(kSlot, '\0')) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzzhome::HomeFile(".signature");
    const std::string input(reinterpret_cast<const char *>(data), size);
    FUZZ_CHECK(fuzzhome::WriteBytes(path, data, size));

    std::vector<Slot> slots;
    const bool readable = Read(input, slots);
    const int stored_default = readable ? static_cast<int8_t>(input[kDefault]) : -2;
    CheckReaders(slots, readable, stored_default);
    FUZZ_CHECK(twtest::ReadFile(path) == input);

    // A change: the default set to what it was (when it is one the store
    // may set).
    const int keep = stored_default >= -1 && stored_default < SIGN_SLOTS ? stored_default : -1;
    const int set = setDefaultSignature(fuzzhome::kUser, keep);
    if (!readable && !input.empty()) {
        FUZZ_CHECK(set == 0 && twtest::ReadFile(path) == input);
        FUZZ_CHECK(addSignature(fuzzhome::kUser, 1, "fuzz", "text") == 0 && twtest::ReadFile(path) == input);
        return 0;
    }
    FUZZ_CHECK(set == 1);
    std::string now = twtest::ReadFile(path);
    CheckCompact(now, slots);
    CheckReaders(slots, true, keep);
    FUZZ_CHECK(setDefaultSignature(fuzzhome::kUser, keep) == 1 && twtest::ReadFile(path) == now);

    const int added = addSignature(fuzzhome::kUser, 0x1ff, "fuzz title", "fuzz text");
    if (slots.size() >= SIGN_SLOTS) {
        FUZZ_CHECK(added == -1 && twtest::ReadFile(path) == now);
    } else {
        FUZZ_CHECK(added == 1);
        slots.push_back({0xff, "fuzz title", "fuzz text"});
        CheckCompact(twtest::ReadFile(path), slots);
    }
    FUZZ_CHECK(delSignature(fuzzhome::kUser, 0) == 1);
    slots.erase(slots.begin());
    int want_default = keep == 0 ? -1 : keep > 0 ? keep - 1 : keep;
    CheckCompact(twtest::ReadFile(path), slots);
    CheckReaders(slots, true, want_default);
    FUZZ_CHECK(delSignature(fuzzhome::kUser, static_cast<int>(slots.size())) == 0);
    return 0;
}
