// libFuzzer target: arbitrary configuration text through MPAM_InitByStr
// (block parser, chain-line grammar, module registry), the chain runs on
// whatever handle results, and MPAM_AliasTrans. Built with
// -DTARNWICK_FUZZ=ON and run by scripts/fuzz-mpam.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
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

    MPAM_HANDLE *h = nullptr;
    if (MPAM_InitByStr(&h, text.c_str(), program, static_cast<int>(text.size()) + 1) == 0 && h) {
        MPAM_Verify(h, 0);
        MPAM_Authenticate(h, 0);
        MPAM_AcctMgmt(h, 0);
        MPAM_SetCred(h, 0);
        MPAM_Close(h, 0);
    }
    free(MPAM_AliasTrans(text.c_str(), program));
    return 0;
}
