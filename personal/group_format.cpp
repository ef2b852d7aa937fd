// Decoding and encoding "groupinfo" (layout and invariants in
// group_format.h). The decoder trusts nothing in the file: counts and
// offsets are checked against the file's size before any byte is used.
#include "personal/group_format.h"

#include <cstdint>
#include <cstring>

#include "foundation/host/le_bytes.h"
#include "tarnwick_personal.h"

namespace tw::groups {

namespace {

uint32_t Load(std::string_view b, size_t at) { return LoadLE32(reinterpret_cast<const uint8_t *>(b.data() + at)); }

void Store(std::string &b, size_t at, uint32_t v) { StoreLE32(reinterpret_cast<uint8_t *>(b.data() + at), v); }

}  // namespace

ReadState Decode(std::string_view bytes, std::vector<Group> &out) {
    out.clear();
    if (bytes.empty()) return ReadState::kClean;
    if (bytes.size() < kCountSize) return ReadState::kBad;
    int32_t count = static_cast<int32_t>(Load(bytes, 0));
    if (count < 0 || count > GADB_MAX_GROUPS) return ReadState::kBad;
    size_t texts = kCountSize + static_cast<size_t>(count) * kHeaderSize;
    if (texts > bytes.size()) return ReadState::kBad;
    for (int32_t i = 0; i < count; ++i) {
        size_t h = kCountSize + static_cast<size_t>(i) * kHeaderSize;
        std::string_view name(bytes.data() + h + kNameOffset, strnlen(bytes.data() + h + kNameOffset, kNameSize - 1));
        int64_t start = static_cast<int32_t>(Load(bytes, h + kStartOffset));
        int64_t end = static_cast<int32_t>(Load(bytes, h + kEndOffset));
        if (name.empty() || end - start + 1 <= 0) return ReadState::kStopped;
        if (start < static_cast<int64_t>(texts) || end >= static_cast<int64_t>(bytes.size())) return ReadState::kBad;
        std::string_view text(bytes.data() + start, static_cast<size_t>(end - start + 1));
        // The text ends at its first zero byte. One that starts there is an
        // empty member text: kept, it would be written back with a zero
        // length, which stops every later reading of the file.
        size_t len = strnlen(text.data(), text.size());
        if (len == 0) return ReadState::kStopped;
        out.push_back({std::string(name), std::string(text.data(), len)});
    }
    return ReadState::kClean;
}

std::string Encode(const std::vector<Group> &groups) {
    size_t n = groups.size();
    std::string out(kCountSize + n * kHeaderSize, '\0');
    Store(out, 0, static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
        size_t h = kCountSize + i * kHeaderSize;
        Store(out, h, static_cast<uint32_t>(i));
        std::string_view name = groups[i].name;
        memcpy(out.data() + h + kNameOffset, name.data(), name.size() < kNameSize ? name.size() : kNameSize - 1);
        size_t start = out.size();
        out += groups[i].members;
        Store(out, h + kStartOffset, static_cast<uint32_t>(start));
        Store(out, h + kEndOffset, static_cast<uint32_t>(out.size() - 1));
    }
    return out;
}

bool Storable(std::string_view name, std::string_view members) {
    return !name.empty() && name[0] != '\0' && !members.empty() && members[0] != '\0';
}

}  // namespace tw::groups
