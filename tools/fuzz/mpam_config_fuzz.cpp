// libFuzzer target: arbitrary configuration text through MPAM_InitByStr
// (block parser, chain-line grammar, module registry), the chain runs on
// whatever handle results, and MPAM_AliasTrans.
//
// Oracles beyond running cleanly: every logical line the reader returns
// is non-empty, has no comment, no white space but single inner spaces;
// every block the parser hands out has its name, programs and config
// ended inside their fields, at least one program, a chain line or a
// config, chain lines in the reader's form with line numbers in input
// order and within the text; the parser ends with one of its codes within
// one call per line; and the alias lookup returns the config of the first
// block one of whose program patterns matches the name (fnmatch), or
// nothing when the parser fails or no block matches first. Built with
// -DTARNWICK_FUZZ=ON and run by scripts/fuzz-mpam.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "tarnwick_foundation.h"
#include "tarnwick_mpam.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

const char *const kPrograms[] = {"prog", "ax_gateway", "web.mobile", "folder_status", "default"};

void Setup() {
    // An empty private root: bare module names resolve under it and find
    // nothing; every log line is formatted and written to /dev/null.
    fuzz::Root();
    MPAM_SetLogFileName("/dev/null");
    if (!freopen("/dev/null", "w", stdout)) abort();
}

// A line as the reader delivers it.
bool ReaderForm(std::string_view line) {
    if (line.empty() || line.front() == ' ' || line.back() == ' ') return false;
    if (line.find("  ") != std::string_view::npos) return false;
    return line.find_first_of(std::string_view("#\t\r\n\v\f\0", 7)) == std::string_view::npos;
}

size_t LineFeeds(const std::string &text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

void CheckReader(const std::string &text) {
    const char *pos = text.c_str();
    int line = 0, len = 0, previous = 0;
    size_t lines = 0;
    while (char *got = mpam_readmem(&pos, &line, &len)) {
        FUZZ_CHECK(len == static_cast<int>(strlen(got)) && ReaderForm(got));
        FUZZ_CHECK(line >= previous && ++lines <= LineFeeds(text) + 1);
        previous = line;
        free(got);
    }
    FUZZ_CHECK(len == 0 && pos >= text.c_str() && pos <= text.c_str() + text.size());
}

template <size_t N>
bool Ends(const char (&field)[N]) {
    return memchr(field, '\0', N) != nullptr;
}

bool Serves(const PsrBlock &b, const char *program) {
    std::string_view programs = b.programs;
    while (!programs.empty()) {
        const size_t space = programs.find(' ');
        const std::string pattern(programs.substr(0, space));
        programs = space == std::string_view::npos ? std::string_view{} : programs.substr(space + 1);
        if (fnmatch(pattern.c_str(), program, 0) == 0) return true;
    }
    return false;
}

// Walks the blocks; the config of the first block serving program, or
// false when none does before the parser stops.
bool CheckBlocks(const std::string &text, const char *program, std::string &config) {
    PsrState *state = nullptr;
    FUZZ_CHECK(MPAM_PSRInit(&state, text.c_str(), static_cast<int>(text.size()) + 1) == 0 && state);
    bool found = false;
    for (size_t calls = 0;; ++calls) {
        FUZZ_CHECK(calls <= LineFeeds(text) + 1);
        const int rc = MPAM_PSRNxtBlk(state);
        FUZZ_CHECK(rc == MPAM_PSR_OK || (rc >= MPAM_PSR_NO_PROGRAM && rc <= MPAM_PSR_END));
        if (rc != MPAM_PSR_OK) break;
        const PsrBlock &b = *state->block;
        FUZZ_CHECK(Ends(b.name) && Ends(b.programs) && Ends(b.config));
        FUZZ_CHECK(b.programs[0] && (b.lines || b.config[0]));
        int previous = 0;
        for (const PsrConfLine *l = b.lines; l; l = l->next) {
            FUZZ_CHECK(l->line >= previous && l->line <= static_cast<int>(LineFeeds(text)));
            FUZZ_CHECK(!l->text[0] || ReaderForm(l->text));
            previous = l->line;
        }
        if (!found && Serves(b, program)) {
            found = true;
            config = b.config;
            break;
        }
    }
    MPAM_PSRClose(state);
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    if (size == 0) return 0;
    const char *program = kPrograms[data[0] % (sizeof kPrograms / sizeof kPrograms[0])];
    // No absolute or nested paths: the input must not choose libraries of
    // the host to load.
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    for (char &c : text)
        if (c == '/') c = '_';
    MPAM_SetLogType(0x7f);
    MPAM_SetLogFileName("/dev/null");

    CheckReader(text);
    std::string config;
    const bool served = CheckBlocks(text, program, config);

    MPAM_HANDLE *h = nullptr;
    if (MPAM_InitByStr(&h, text.c_str(), program, static_cast<int>(text.size()) + 1) == 0 && h) {
        MPAM_Verify(h, 0);
        MPAM_Authenticate(h, 0);
        MPAM_AcctMgmt(h, 0);
        MPAM_SetCred(h, 0);
        MPAM_Close(h, 0);
    }
    char *alias = MPAM_AliasTrans(text.c_str(), program);
    FUZZ_CHECK(served ? alias && config == alias : !alias);
    free(alias);
    return 0;
}
