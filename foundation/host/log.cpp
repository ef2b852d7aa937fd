// Log files: LOG_FileLine (one stamped line) and LOG_FileStr (text as
// formatted), and the host services' error line (see host_log.h). Each entry is one O_APPEND write, so lines of concurrent
// processes never interleave; control bytes are replaced so that logged
// request data cannot forge lines.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/host/host_log.h"
#include "foundation/host/io.h"
#include "foundation/host/unique_fd.h"
#include "tarnwick_foundation.h"

namespace {

int OpenLog(const char *path) {
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0 && errno == ENOENT) {
        // The log directory of a new installation may not exist yet.
        char dir[1024];
        size_t len = strlen(path);
        if (len < sizeof dir) {
            memcpy(dir, path, len + 1);
            if (char *slash = strrchr(dir, '/'); slash && slash != dir) {
                *slash = '\0';
                ::mkdir(dir, 0750);
                fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
            }
        }
    }
    return fd;
}

// Formats into a heap buffer with room for `prefix` bytes in front and one
// trailing line feed.
char *FormatWithRoom(size_t prefix, size_t *len, const char *fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) return nullptr;
    char *buf = static_cast<char *>(malloc(prefix + static_cast<size_t>(n) + 2));
    if (!buf) return nullptr;
    vsnprintf(buf + prefix, static_cast<size_t>(n) + 1, fmt, ap);
    *len = static_cast<size_t>(n);
    return buf;
}

void ReplaceControls(char *text, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F) text[i] = '?';
    }
}

int WriteEntry(const char *path, const char *data, size_t len) {
    tw::UniqueFd fd(OpenLog(path));
    if (!fd) return -1;
    return tw::WriteAll(fd.get(), data, len) ? 0 : -1;
}

// One line: time stamp, process id, the formatted text without its line
// feeds, control bytes replaced.
int LogLine(const char *path, const char *fmt, va_list ap) {
    if (!path || !fmt) return -1;
    char stamp[64];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    size_t prefix = strftime(stamp, sizeof stamp, "[%Y/%m/%d %T] ", &tm);
    prefix += static_cast<size_t>(snprintf(stamp + prefix, sizeof stamp - prefix, "[%d] ", static_cast<int>(getpid())));

    size_t len = 0;
    std::unique_ptr<char, tw::FreeDeleter> buf(FormatWithRoom(prefix, &len, fmt, ap));
    if (!buf) return -1;
    char *text = buf.get();
    memcpy(text, stamp, prefix);
    // A format that still ends in a line feed must not produce an empty line.
    while (len > 0 && (text[prefix + len - 1] == '\n' || text[prefix + len - 1] == '\r')) --len;
    ReplaceControls(text + prefix, len);
    text[prefix + len] = '\n';
    return WriteEntry(path, text, prefix + len + 1);
}

tw::ErrorLogPath g_host_error_log = nullptr;

}  // namespace

namespace tw {

void SetHostErrorLog(ErrorLogPath path) { g_host_error_log = path; }

int HostErrorLine(const char *fmt, ...) {
    if (!g_host_error_log) return -1;
    va_list ap;
    va_start(ap, fmt);
    int rc = LogLine(g_host_error_log(), fmt, ap);
    va_end(ap);
    return rc;
}

}  // namespace tw

extern "C" {

int LOG_FileLine(const char *path, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int rc = LogLine(path, fmt, ap);
    va_end(ap);
    return rc;
}

int LOG_FileStr(const char *path, const char *fmt, ...) {
    if (!path || !fmt) return -1;
    va_list ap;
    va_start(ap, fmt);
    size_t len = 0;
    std::unique_ptr<char, tw::FreeDeleter> buf(FormatWithRoom(0, &len, fmt, ap));
    va_end(ap);
    if (!buf) return -1;
    char *text = buf.get();
    bool newline = len > 0 && text[len - 1] == '\n';
    size_t body = newline ? len - 1 : len;
    ReplaceControls(text, body);
    return WriteEntry(path, text, len);
}

}  // extern "C"
