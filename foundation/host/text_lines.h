// Splitting text held in memory into lines. Internal.
//
// A line ends at a line feed (not part of the line); the last line may lack
// one. NextLine hands back lines exactly as stored, so code that copies
// lines through keeps their bytes; ForEachLine also drops a carriage return
// before the line feed.
#pragma once

#include <string_view>

namespace tw {

// The first line of rest (without its line feed); rest moves past it.
// Only non-throwing string_view operations, so small programs pull in no
// exception support.
inline std::string_view NextLine(std::string_view &rest) {
    size_t nl = rest.find('\n');
    std::string_view line(rest.data(), nl == std::string_view::npos ? rest.size() : nl);
    if (nl == std::string_view::npos)
        rest = std::string_view();
    else
        rest.remove_prefix(nl + 1);
    return line;
}

// A line without the carriage return that may end it.
inline std::string_view WithoutCR(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Calls fn(line) for every line of text, line end stripped, until fn
// returns true; true when it did.
template <typename Fn>
bool ForEachLine(std::string_view text, Fn &&fn) {
    while (!text.empty())
        if (fn(WithoutCR(NextLine(text)))) return true;
    return false;
}

}  // namespace tw
