// The process context: the session record and session_init, which attaches
// the system configuration and resets the record for a new request.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "foundation/hooks.h"
#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"

static_assert(sizeof(SessionContext) == 2608);

extern "C" {
SessionContext session;
}

namespace {

constexpr int kStartFailedStatus = 2000;

[[noreturn]] void StartFailed() {
    LOG_FileLine(TW_ErrorLog(), "StartIni() failed");
    if (tw::hooks::EndFailurePageHeader)
        tw::hooks::EndFailurePageHeader();
    else
        fputs("Content-Type: text/html\n\n", stdout);
    fputs("System Memory Fail!\n", stdout);
    fflush(stdout);
    exit(kStartFailedStatus);
}

}  // namespace

extern "C" void TW_FormDirSet(const char *language) {
    const char *fallback = GINI ? GINI->DEFAULT_LANGUAGE : "";
    const char *lang = (language && TW_LanguageCheck(language) == 0) ? language : fallback;
    if (TW_LanguageCheck(lang) != 0) lang = "";
    char form[TW_PATH_MAX];
    if (TW_Path(form, sizeof form, tw::layout::kFormDir) < 0) form[0] = '\0';
    int n = snprintf(session.form_dir, sizeof session.form_dir, "%s/%s", form, lang);
    if (n < 0 || static_cast<size_t>(n) >= sizeof session.form_dir) session.form_dir[0] = '\0';
}

extern "C" void session_init(void) {
    if (StartIni() == -1) StartFailed();
    memset(&session, 0, sizeof session);
    tw::CopyText(session.my_hostname, GINI->MYHOSTNAME);
    tw::CopyText(session.my_domain, GINI->MYDOMAIN);
    tw::CopyText(session.cookie_domain, GINI->COOKIEDOMAIN);
    TW_FormDirSet(nullptr);
    tw::CopyText(session.proto, "http");
    // Programs draw from random() after this; seeding it from the kernel
    // rather than the clock keeps processes started in the same second from
    // drawing the same sequence. The clock is the fallback only when the
    // kernel source fails.
    unsigned seed = 0;
    if (TW_Random(&seed, sizeof seed) != 0) seed = static_cast<unsigned>(time(nullptr)) ^ static_cast<unsigned>(getpid());
    srandom(seed);
    session.init_random = static_cast<int32_t>(random());
}
