// Derivation of the sender and subject sort keys of records in the delivery
// layout, and MIDX_SortKeysSet, which stores them (midx_keys.h has the
// layout). A From field is outside input: the parser only walks the bytes it
// is given and never writes past the key it fills.
#include "mailstore/midx_keys.h"

#include <cstring>

namespace midx {
namespace {

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Appends to a bounded key.
struct KeyOut {
    char *out;
    size_t size, n = 0;
    void Add(char c) {
        if (n < size) out[n++] = Fold(c);
    }
};

// The address of the first mailbox of a From field, as written (quotes and
// escapes kept): the text inside the first angle brackets when there are
// any, else the mailbox's text without comments; a group's display name
// ("name:") and a source route ("@a,@b:") are dropped.
std::string_view FirstAddress(std::string_view in, char *buf, size_t cap) {
    size_t plain = 0, angle_start = 0, angle_end = 0;
    int depth = 0;
    bool quoted = false, in_angle = false, had_angle = false, at_seen = false;
    for (size_t i = 0; i < in.size() && plain < cap; ++i) {
        const char c = in[i];
        if (quoted) {
            buf[plain++] = c;
            if (c == '\\' && i + 1 < in.size() && plain < cap) buf[plain++] = in[++i];
            else if (c == '"') quoted = false;
            continue;
        }
        if (depth > 0) {  // a comment, (nested)
            if (c == '\\') ++i;
            else if (c == '(') ++depth;
            else if (c == ')') --depth;
            continue;
        }
        if (c == '(') {
            ++depth;
            continue;
        }
        if (in_angle) {
            if (c == '>') {
                in_angle = false;
                angle_end = plain;
                break;  // the first address is complete
            }
            buf[plain++] = c;
            continue;
        }
        if (c == '"') quoted = true;
        else if (c == '@') at_seen = true;
        else if (c == '<') {
            in_angle = had_angle = true;
            angle_start = plain;
            continue;
        } else if (c == ':' && !at_seen) {  // a group's name
            plain = 0;
            continue;
        } else if (c == ',' || c == ';') {
            bool empty = true;
            for (size_t j = 0; j < plain; ++j) empty = empty && Space(buf[j]);
            if (!empty) break;  // the end of the first mailbox
            plain = 0;          // an empty list element
            continue;
        }
        buf[plain++] = c;
    }
    if (!had_angle) return std::string_view(buf, plain);
    if (in_angle) angle_end = plain;  // unterminated: up to the end
    std::string_view spec(buf + angle_start, angle_end - angle_start);
    if (!spec.empty() && spec.front() == '@') {  // source route
        const size_t colon = spec.find(':');
        spec = colon == std::string_view::npos ? std::string_view() : spec.substr(colon + 1);
    }
    return spec;
}

}  // namespace

size_t SenderKey(std::string_view from, char *out, size_t size) {
    char buf[512];
    const std::string_view spec = FirstAddress(from, buf, sizeof buf);
    // The local part ends at the last '@' outside quotes.
    size_t end = spec.size();
    bool quoted = false;
    for (size_t i = 0; i < spec.size(); ++i) {
        if (spec[i] == '\\' && quoted) ++i;
        else if (spec[i] == '"') quoted = !quoted;
        else if (spec[i] == '@' && !quoted) end = i;
    }
    KeyOut key{out, size};
    quoted = false;
    for (size_t i = 0; i < end; ++i) {
        const char c = spec[i];
        if (c == '"') quoted = !quoted;
        else if (quoted && c == '\\' && i + 1 < end) key.Add(spec[++i]);
        else if (quoted || !Space(c)) key.Add(c);
    }
    return key.n;
}

size_t BaseSubject(std::string_view s, char *out, size_t size) {
    auto starts = [&s](std::string_view tag) {
        if (s.size() < tag.size()) return false;
        for (size_t i = 0; i < tag.size(); ++i)
            if (Fold(s[i]) != tag[i]) return false;
        return true;
    };
    for (;;) {
        while (!s.empty() && Space(s.front())) s.remove_prefix(1);
        if (starts("re:")) s.remove_prefix(3);
        else if (starts("fwd:")) s.remove_prefix(4);
        else if (starts("fw:")) s.remove_prefix(3);
        else if (!s.empty() && s.front() == '[') {
            // A list tag goes only when text follows it, so that a subject
            // made of a tag alone still sorts by it.
            const size_t close = s.find(']');
            if (close == std::string_view::npos) break;
            std::string_view rest = s.substr(close + 1);
            while (!rest.empty() && Space(rest.front())) rest.remove_prefix(1);
            if (rest.empty()) break;
            s = rest;
        } else {
            break;
        }
    }
    while (!s.empty() && Space(s.back())) s.remove_suffix(1);
    KeyOut key{out, size};
    for (char c : s) key.Add(c);
    return key.n;
}

std::string_view StoredField(const MIDX_REC &rec, int key) {
    const bool sender = key == MIDX_KEY_SENDER;
    const char *p = reinterpret_cast<const char *>(delivery::At(rec, sender ? delivery::kSender : delivery::kSubject));
    return std::string_view(p, strnlen(p, sender ? delivery::kSenderSize : delivery::kSubjectSize));
}

void KeyBytes(const MIDX_REC &rec, int key, uint8_t out[kKeySize]) {
    const uint8_t *keys = delivery::At(rec, kSenderKey);
    bool written = false;
    for (size_t i = 0; i < 2 * kKeySize; ++i) written = written || keys[i] != 0;
    memset(out, 0, kKeySize);
    if (written) {
        memcpy(out, key == MIDX_KEY_SENDER ? keys : keys + kKeySize, kKeySize);
        return;
    }
    char *text = reinterpret_cast<char *>(out);
    if (key == MIDX_KEY_SENDER) SenderKey(StoredField(rec, key), text, kKeySize);
    else BaseSubject(StoredField(rec, key), text, kKeySize);
}

}  // namespace midx

extern "C" int MIDX_SortKeysSet(MIDX_REC *rec) {
    if (!rec || !delivery::Marked(*rec)) return MIDX_EARG;
    uint8_t *keys = delivery::At(*rec, midx::kSenderKey);
    memset(keys, 0, 2 * midx::kKeySize);
    midx::SenderKey(midx::StoredField(*rec, MIDX_KEY_SENDER), reinterpret_cast<char *>(keys), midx::kKeySize);
    midx::BaseSubject(midx::StoredField(*rec, MIDX_KEY_SUBJECT), reinterpret_cast<char *>(keys + midx::kKeySize),
                      midx::kKeySize);
    return 0;
}
