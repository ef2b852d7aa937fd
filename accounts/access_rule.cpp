// Access-rule files and lists: loading a rule file into a list, writing a
// list back as a file, and running a list for a client address.
//
// Lines are split once (tw::ForEachLine, which also drops the CR of a CR LF
// end), and the same line parser serves both the count that sizes the list
// and the pass that fills it, so the fill can never run past the list. The
// file text is only looked at, never cut in place: a text from the file
// cache stays as the cache holds it.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "foundation/host/atomic_file.h"
#include "foundation/host/file_read.h"
#include "foundation/host/text.h"
#include "foundation/host/text_lines.h"
#include "foundation/storage_layout.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"

static_assert(sizeof(AccessRule) == 520, "AccessRule is 520 bytes in memory");

namespace {

// One rule from a line (without its line end); false when the line holds
// no rule: a comment, or a line whose first letter is not a type or whose
// second is not an action. After the letters come blanks and one tab, the
// rule text up to the next tab (or the line end), and the comment.
bool ParseRuleLine(std::string_view line, AccessRule *out) {
    if (line.size() < 2 || line[0] == '#') return false;
    if (line[0] != MAR_TYPE_ALWAYS && line[0] != MAR_TYPE_ON_DEMAND) return false;
    if (line[1] != MAR_ACTION_ALLOW && line[1] != MAR_ACTION_DENY) return false;
    if (!out) return true;
    out->type = line[0];
    out->action = line[1];
    std::string_view rest = line.substr(2);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == '\t') rest.remove_prefix(1);
    size_t tab = rest.find('\t');
    std::string_view rule = tab == std::string_view::npos ? rest : rest.substr(0, tab);
    std::string_view comment = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
    // Longer texts are cut to the fields (255 characters each).
    tw::CopyText(out->rule, rule);
    tw::CopyText(out->comment, comment);
    return true;
}

size_t CountRules(std::string_view text) {
    size_t n = 0;
    tw::ForEachLine(text, [&](std::string_view line) {
        if (ParseRuleLine(line, nullptr)) ++n;
        return false;
    });
    return n;
}

// A text field of a rule as it is stored (it may fill its array).
std::string_view Field(const char (&f)[MAR_TEXT_SIZE]) { return std::string_view(f, strnlen(f, sizeof f)); }

// A rule that can be written as one line that loads back as the same rule.
bool Writable(const AccessRule &r) {
    auto graphic = [](int32_t c) { return c > ' ' && c < 0x7F; };
    if (!graphic(r.type) || !graphic(r.action)) return false;
    for (std::string_view f : {Field(r.rule), Field(r.comment)})
        if (f.find_first_of("\t\r\n") != std::string_view::npos) return false;
    return true;
}

bool MatchesAll(std::string_view rule) {
    return rule.size() == 3 && tw::LowerAscii(rule[0]) == 'a' && tw::LowerAscii(rule[1]) == 'l' &&
           tw::LowerAscii(rule[2]) == 'l';
}

}  // namespace

extern "C" {

int MAR_FileLoad(const char *path, AccessRule **rules, int from_cache) {
    if (rules) *rules = nullptr;
    if (!path || !*path || !rules) return 0;
    std::string_view text;
    char *owned = nullptr;
    if (from_cache) {
        char *cached = nullptr;
        int len = 0;
        if (MSHM_FileRead(path, &cached, &len, 0) != 0 || len < 0) return 0;
        if (static_cast<size_t>(len) > tw::layout::kRuleFileCap) {
            LOG_FileLine(TW_ErrorLog(), "MAR_FileLoad: %s is larger than %zu bytes", path, tw::layout::kRuleFileCap);
            return 0;
        }
        text = std::string_view(cached, static_cast<size_t>(len));
    } else {
        int len = 0;
        if (tw::ReadFileCapped(path, tw::layout::kRuleFileCap, &owned, &len) != 0) return 0;
        text = std::string_view(owned, static_cast<size_t>(len));
    }
    size_t count = CountRules(text);
    auto *list = static_cast<AccessRule *>(calloc(count + 1, sizeof(AccessRule)));
    if (!list) {
        free(owned);
        return 0;
    }
    size_t filled = 0;
    tw::ForEachLine(text, [&](std::string_view line) {
        if (filled < count && ParseRuleLine(line, &list[filled])) ++filled;
        return filled == count;
    });
    free(owned);
    *rules = list;
    return static_cast<int>(filled);
}

int MAR_FileSave(const char *path, const AccessRule *rules) {
    if (!path || !*path) return -1;
    size_t n = 0;
    for (; rules && rules[n].type != 0; ++n)
        if (!Writable(rules[n])) {
            LOG_FileLine(TW_ErrorLog(), "MAR_FileSave: rule %zu of %s holds a tab or line break", n + 1, path);
            return -1;
        }
    tw::AtomicFile file(path, 0600);
    if (!file.ok()) {
        LOG_FileLine(TW_ErrorLog(), "MAR_FileSave: open %s error (%s)", path, strerror(errno));
        return -1;
    }
    for (size_t i = 0; i < n; ++i) {
        const char letters[3] = {static_cast<char>(rules[i].type), static_cast<char>(rules[i].action), '\t'};
        std::string_view rule = Field(rules[i].rule), comment = Field(rules[i].comment);
        file.write(letters, sizeof letters);
        file.write(rule.data(), rule.size());
        file.write("\t", 1);
        file.write(comment.data(), comment.size());
        file.write("\n", 1);
    }
    if (file.commit() != 0) {
        LOG_FileLine(TW_ErrorLog(), "MAR_FileSave: write %s error (%s)", path, strerror(errno));
        return -1;
    }
    return 0;
}

int MAR_RuleRun(const AccessRule *rules, const char *address, int flags, int *index) {
    if (index) *index = -1;
    for (int i = 0; rules && rules[i].type != 0; ++i) {
        const AccessRule &r = rules[i];
        if (r.type == MAR_TYPE_ON_DEMAND && !(flags & MAR_FLAG_ON_DEMAND)) continue;
        if (r.type != MAR_TYPE_ALWAYS && r.type != MAR_TYPE_ON_DEMAND) continue;
        char rule[MAR_TEXT_SIZE];
        tw::CopyText(rule, Field(r.rule));
        if (!MatchesAll(rule) && !(address && MNET_IPFRuleMatch(address, rule) != 0)) continue;
        if (r.action != MAR_ACTION_ALLOW && r.action != MAR_ACTION_DENY) continue;
        if (index) *index = i;
        return r.action == MAR_ACTION_ALLOW ? 1 : 0;
    }
    return 1;
}

}  // extern "C"
