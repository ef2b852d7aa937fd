// The "$" template walk shared by the vCard attachment template and the
// vCard display template: "$IF_<name>" ... "$$" blocks kept or dropped by
// whether the value is empty, "$<name>" replaced by the value, "$$" closing
// a kept block. The two templates differ in what happens to an unknown "$"
// and to the line feed after a dropped block; Rules says which.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tw::vcard {

struct Var {
    const char *name;
    std::string_view value;
};

struct Rules {
    // A line feed right after the "$$" of a dropped block goes with it.
    bool drop_lf_after_block;
    // An unknown "$" is written (else it is dropped).
    bool keep_unknown_dollar;
    // Appends a value to the output in the template's own way.
    std::function<void(std::string &out, const Var &var)> write;
};

// A fixed-width field as text: up to its first zero byte, never past its
// width.
template <size_t N>
std::string_view FieldView(const char (&f)[N]) {
    size_t n = 0;
    while (n < N && f[n]) ++n;
    return {f, n};
}

// True when v is an http, https or ftp address: the only URL and photo
// values a card may carry to a page.
bool IsLink(std::string_view v);

// tmpl expanded with vars (tried in their order) into out. A dropped block
// without its closing "$$" drops the rest of the template.
void Expand(std::string_view tmpl, std::span<const Var> vars, const Rules &rules, std::string &out);

}  // namespace tw::vcard
