// The line rules of key-equals-value text, shared by the configuration
// parser (MFILE_ConfParse) and the lookups (file_env, lang_env). Internal.
//
// A line ends at a line feed; a carriage return just before it is not part
// of the line. A line matches key K when it starts with exactly K (no
// leading blanks, case-sensitive), then any number of spaces, then "=",
// then any number of spaces, then a non-empty value running to the end of
// the line. The first matching line wins.
#pragma once

#include <cstring>
#include <string_view>

#include "foundation/host/text_lines.h"

namespace tw {

// The value of key in the text line (without its line end); empty when the
// line does not match.
inline std::string_view KeyLineValue(std::string_view line, std::string_view key) {
    // Only non-throwing string_view operations (no substr/compare), so the
    // lookups pull no exception support into small programs.
    if (key.empty() || line.size() <= key.size() || memcmp(line.data(), key.data(), key.size()) != 0) return {};
    size_t i = key.size();
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size() || line[i] != '=') return {};
    ++i;
    while (i < line.size() && line[i] == ' ') ++i;
    return std::string_view(line.data() + i, line.size() - i);
}

// The value of the first line of text that matches key; empty when none.
inline std::string_view FindKeyValue(std::string_view text, std::string_view key) {
    std::string_view found;
    ForEachLine(text, [&](std::string_view line) {
        found = KeyLineValue(line, key);
        return !found.empty();
    });
    return found;
}

}  // namespace tw
