// The MPAM log: process-wide settings (file, type mask), the type tables
// and the writers MPAM_LogIt, MPAM_VALog and MPAM_Log. One line per event:
// time stamp, type header, ":" and the message.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "foundation/host/unique_fd.h"
#include "mpam/mpam_internal.h"
#include "tarnwick_foundation.h"

extern "C" {

const uint32_t mpam_lt_flags[MPAM_LT_COUNT] = {1, 2, 4, 8, 16, 32, 64};
const char *const mpam_lt_headers[MPAM_LT_COUNT] = {"[CFG_ERR]", "[SYS_ERR]", "[SHM_ERR]", "[AUTH]",
                                                    "[LOG]",     "[MODULE]",  "[APP]"};

MPAM_LOG_INFO g_LogInfo = {{0}, 1};
static_assert(sizeof(MPAM_LOG_INFO) == 260);
static_assert(offsetof(MPAM_LOG_INFO, type) == 256);

int MPAM_SetLogFileName(const char *name) {
    if (!name) name = "";
    size_t len = strlen(name);
    if (len >= sizeof g_LogInfo.file) return MPAM_INVALID_ARG;
    memcpy(g_LogInfo.file, name, len + 1);
    return 0;
}

int MPAM_SetLogType(int mask) {
    g_LogInfo.type = mask;
    return mask;
}

int MPAM_VALog(int type, const char *fmt, va_list ap) {
    if (type < 0 || type >= MPAM_LT_COUNT || !fmt) return -1;
    if (!(static_cast<uint32_t>(g_LogInfo.type) & mpam_lt_flags[type])) return 0;
    // Without a configured file the lines go to the installation's error
    // log, and a relative name (a "LogFile" line such as "mpam.log") is
    // taken under the root: never a file in the working directory.
    const char *file = TW_ErrorLog();
    char rooted[TW_PATH_MAX];
    if (g_LogInfo.file[0] == '/') {
        file = g_LogInfo.file;
    } else if (g_LogInfo.file[0]) {
        if (TW_Path(rooted, sizeof rooted, g_LogInfo.file) < 0) return -1;
        file = rooted;
    }

    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) return -1;
    std::unique_ptr<char, tw::FreeDeleter> msg(static_cast<char *>(malloc(static_cast<size_t>(n) + 1)));
    if (!msg) return -1;
    vsnprintf(msg.get(), static_cast<size_t>(n) + 1, fmt, ap);

    char stamp[64];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(stamp, sizeof stamp, "[%Y/%m/%d %T] ", &tm);
    if (LOG_FileStr(file, "%s%s:%s\n", stamp, mpam_lt_headers[type], msg.get()) != 0) return -1;
    return n;
}

int MPAM_LogIt(int type, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int rc = MPAM_VALog(type, fmt, ap);
    va_end(ap);
    return rc;
}

int MPAM_Log(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int rc = MPAM_VALog(MPAM_LT_MODULE, fmt, ap);
    va_end(ap);
    return rc;
}

}  // extern "C"
