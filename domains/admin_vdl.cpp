// Virtual domain lists: the further domains an administrator manages, one
// per line in the VDL directory's file named by his ID. The ID must pass
// the user-ID check, so it names a file inside that directory. A domain
// that does not fit a slot whole (63 bytes) is never cut into a shorter
// name, which could be another domain: the loader skips such a line and
// the writer refuses it.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>

#include "domains/admin_format.h"
#include "foundation/host/file_read.h"
#include "foundation/host/io.h"
#include "foundation/host/locked_file.h"
#include "foundation/host/locked_rewrite.h"
#include "foundation/host/text.h"
#include "foundation/host/text_lines.h"

namespace tw::domains {
namespace {

// A VDL holds at most 256 lines of 63 bytes; a file many times that size
// is not a list.
constexpr size_t kVdlCap = 64 << 10;

bool DomainFits(const char *domain) {
    size_t n = strnlen(domain, MAA_VDL_NAME_SIZE);
    return n > 0 && n < MAA_VDL_NAME_SIZE && !strpbrk(domain, "\r\n");
}

// The list's text, read under the lock the caller holds on fd.
bool ReadList(int fd, WholeFile &text) { return ReadWholeFd(fd, kVdlCap, text) == WholeRead::kOk; }

bool HasLine(std::string_view text, const char *domain) {
    return ForEachLine(text, [&](std::string_view line) { return line == domain; });
}

}  // namespace
}  // namespace tw::domains

namespace dm = tw::domains;

extern "C" {

int MAA_VDLLoad(MAA_VDL *list, const char *admin) {
    if (!list) return -1;
    list->count = 0;
    char path[TW_PATH_MAX];
    tw::LockedFile file;
    tw::WholeFile text;
    if (!dm::VdlFilePath(admin, path) || !file.open(path, O_RDONLY, 0, MFILE_LOCK_SH) ||
        !dm::ReadList(file.fd(), text))
        return -1;
    tw::ForEachLine(std::string_view(text.data.get(), text.size), [&](std::string_view line) {
        if (line.empty() || line.size() >= MAA_VDL_NAME_SIZE) return false;
        tw::CopyText(list->slots[list->count], line);
        return ++list->count == MAA_VDL_MAX;
    });
    return 0;
}

int MAA_VDLCheck(const MAA_VDL *list, const char *domain) {
    if (!list || !domain) return 0;
    for (int i = 0; i < list->count && i < MAA_VDL_MAX; ++i)
        if (strncmp(list->slots[i], domain, MAA_VDL_NAME_SIZE) == 0) return 1;
    return 0;
}

int MAA_VDLAddRec(const char *admin, const char *domain) {
    char path[TW_PATH_MAX];
    if (!domain || !dm::DomainFits(domain) || !dm::VdlFilePath(admin, path)) return -1;
    tw::LockedFile file;
    tw::WholeFile text;
    if (!file.open(path, O_RDWR | O_CREAT, 0600, MFILE_LOCK_EX) || !dm::ReadList(file.fd(), text)) return -1;
    std::string_view old(text.data.get(), text.size);
    if (dm::HasLine(old, domain)) return 0;
    // One whole line after the last one (the last may lack its line feed).
    std::string line = !old.empty() && old.back() != '\n' ? "\n" : "";
    line += domain;
    line += '\n';
    if (!tw::PWriteAll(file.fd(), line.data(), line.size(), static_cast<off_t>(old.size())) ||
        !tw::Fsync(file.fd())) {
        tw::Truncate(file.fd(), static_cast<off_t>(old.size()));
        return -1;
    }
    return 0;
}

int MAA_VDLDelRec(const char *admin, const char *domain) {
    char path[TW_PATH_MAX];
    if (!domain || !dm::VdlFilePath(admin, path)) return -1;
    tw::LockedRewrite file;
    if (!file.Open(path, false, dm::kVdlCap)) return -1;
    std::string kept;
    std::string_view rest(file.bytes());
    while (!rest.empty()) {
        std::string_view line = tw::NextLine(rest);
        if (tw::WithoutCR(line) == domain) continue;
        kept.append(line);
        kept += '\n';
    }
    return file.Replace(kept) ? 0 : -1;
}

}  // extern "C"
