// The "$" template walk (see vcard_template.h).
#include "personal/vcard_template.h"

#include <cstring>
#include <strings.h>

namespace tw::vcard {

namespace {

// True when text begins with a immediately followed by b; with b empty it is a plain prefix test,
// e.g. "$IF_URL x" with "$IF_" and "URL".
bool StartsWith(std::string_view text, std::string_view a, std::string_view b = {}) {
    return text.size() >= a.size() + b.size() && text.substr(0, a.size()) == a && text.substr(a.size(), b.size()) == b;
}

}  // namespace

bool IsLink(std::string_view v) {
    for (std::string_view scheme : {"http://", "https://", "ftp://"})
        if (v.size() >= scheme.size() && strncasecmp(v.data(), scheme.data(), scheme.size()) == 0) return true;
    return false;
}

void Expand(std::string_view tmpl, std::span<const Var> vars, const Rules &rules, std::string &out) {
    std::string_view rest = tmpl;
    for (;;) {
        size_t dollar = rest.find('$');
        if (dollar == std::string_view::npos) {
            out.append(rest);
            return;
        }
        out.append(rest.substr(0, dollar));
        rest.remove_prefix(dollar);
        bool matched = false;
        for (const Var &v : vars) {
            std::string_view name(v.name);
            // For each variable $IF_<name> is tried before $<name>, and the first variable in
            // order that matches wins.
            if (StartsWith(rest, "$IF_", name)) {
                rest.remove_prefix(4 + name.size());
                // For a kept block only the marker is removed; its closing "$$" falls to the check
                // below. A dropped block is skipped to the first "$$", even one that closes an
                // inner block.
                if (v.value.empty()) {
                    size_t close = rest.find("$$");
                    if (close == std::string_view::npos) return;  // unclosed: the rest goes
                    rest.remove_prefix(close + 2);
                    if (rules.drop_lf_after_block && !rest.empty() && rest[0] == '\n') rest.remove_prefix(1);
                }
                matched = true;
                break;
            }
            if (StartsWith(rest, "$", name)) {
                rest.remove_prefix(1 + name.size());
                rules.write(out, v);
                matched = true;
                break;
            }
        }
        if (matched) continue;
        if (StartsWith(rest, "$$")) {
            rest.remove_prefix(2);
            continue;
        }
        // Any other "$", such as "$5" or "$UNKNOWN", is written or dropped by the rules, and the
        // walk moves one character on.
        if (rules.keep_unknown_dollar) out += '$';
        rest.remove_prefix(1);
    }
}

}  // namespace tw::vcard
