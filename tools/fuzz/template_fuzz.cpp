// libFuzzer target: the template engine.
//
// Template text and values come from the input; the values are set as text
// variables $v0-$v3 (HTML-escaped when shown) and two numbers. Oracles: a
// template that opens or fails cleanly; the template is handed over in a
// buffer of exactly its size, so a read past its end shows under
// AddressSanitizer; and a template without any of < > " ' renders none of
// them, whatever the values hold: the values reach the page escaped.
//
// Input: the template, then the values, separated by NUL bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tarnwick_cgi.h"
#include "tarnwick_foundation.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Root();
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\0') parts.emplace_back();
        else parts.back() += static_cast<char>(data[i]);
    }
    const std::string &tmpl = parts[0];
    std::unique_ptr<char[]> exact(new char[tmpl.size() + 1]);
    memcpy(exact.get(), tmpl.c_str(), tmpl.size() + 1);

    OML_HANDLE *h = nullptr;
    if (OML_Init(exact.get(), 0, &h, nullptr) != 0) {
        FUZZ_CHECK(h == nullptr);
        return 0;
    }
    FUZZ_CHECK(h != nullptr);
    static const char *const kNames[] = {"$v0", "$v1", "$v2", "$v3"};
    for (size_t i = 0; i < 4; ++i) FUZZ_CHECK(OML_StrSet(h, kNames[i], i + 1 < parts.size() ? parts[i + 1].c_str() : "") == 0);
    FUZZ_CHECK(OML_IntSet(h, "$n0", static_cast<int>(size)) == 0);
    FUZZ_CHECK(OML_VarbAppend(h, "$c0", OML_TYPE_COND, size % 2 ? 1 : 2) == 0);

    char *page = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&page, &len);
    FUZZ_CHECK(out != nullptr);
    FUZZ_CHECK(OML_Execute(h, out) == 0);
    fclose(out);
    OML_Close(h);
    const std::string shown(page, len);
    free(page);
    if (tmpl.find_first_of("<>\"'") == std::string::npos) {
        if (shown.find_first_of("<>\"'") != std::string::npos) {
            fprintf(stderr, "mark-up from a value: %.200s\n", shown.c_str());
            abort();
        }
    }
    return 0;
}
