// The administrators of a domain: MAA_AdmGetLevel, MAA_AdmAdd, MAA_AdmDel
// and the record-by-record reader MAA_AdmFileOpen/Get/Close. The file is a
// record file (record_file.h): appends and removals under its exclusive
// lock, removals through a rename. Levels are read through the process's
// file cache, which revalidates the file on every call, so an addition or
// removal (here or in another process) is seen at once.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "domains/admin_format.h"
#include "domains/record_file.h"
#include "foundation/host/clock.h"
#include "foundation/host/io.h"
#include "foundation/host/locked_file.h"

namespace tw::domains {

bool AdminAddress(const char *address, char (&out)[MAA_ADDR_SIZE], const char **domain) {
    if (!address || !*address) return false;
    const char *at = strrchr(address, '@');
    int n;
    if (at) {
        n = snprintf(out, sizeof out, "%s", address);
    } else {
        const char *own = session.my_domain[0] ? session.my_domain : (GINI ? GINI->MYDOMAIN : "");
        n = snprintf(out, sizeof out, "%s@%s", address, own);
    }
    // An address that does not fit is nobody's: a cut one could be another
    // administrator's.
    if (n < 0 || n >= static_cast<int>(sizeof out)) return false;
    *domain = strrchr(out, '@') + 1;
    return true;
}

namespace {

bool IsAdmin(const uint8_t *rec, const char *address) {
    return strncasecmp(reinterpret_cast<const char *>(rec), address, MAA_ADDR_SIZE) == 0;
}

}  // namespace

}  // namespace tw::domains

namespace dm = tw::domains;

extern "C" {

int MAA_AdmGetLevel(const char *address) {
    if (!address || !*address) return -1;
    char full[MAA_ADDR_SIZE];
    const char *domain = nullptr;
    char path[TW_PATH_MAX];
    if (!dm::AdminAddress(address, full, &domain) || !dm::AdminFilePath(domain, path)) return 0;
    char *text = nullptr;
    int len = 0;
    if (MSHM_FileRead(path, &text, &len, 1) != 0 || !text || len <= 0) return 0;
    const uint8_t *recs = reinterpret_cast<const uint8_t *>(text);
    for (size_t i = 0; i < static_cast<size_t>(len) / MAA_ADMIN_REC_SIZE; ++i) {
        const uint8_t *rec = recs + i * MAA_ADMIN_REC_SIZE;
        if (dm::IsAdmin(rec, full)) return static_cast<int>(dm::AdminLevelOf(rec));
    }
    return 0;
}

int MAA_AdmAdd(const char *address, int level) {
    MAA_ADMIN_REC rec{};
    const char *domain = nullptr;
    char path[TW_PATH_MAX] = "";
    if (!dm::AdminAddress(address, rec.address, &domain) || !dm::AdminFilePath(domain, path)) return -1;
    // The check and the append under one lock: two processes adding the
    // same administrator add one record.
    dm::RecordWriter w;
    if (!w.Open(path, MAA_ADMIN_REC_SIZE, true)) {
        dm::MaaLog("MAA_AdmAdd: can't open file %s.", path);
        return -1;
    }
    const dm::Records &r = w.records();
    for (size_t i = 0; i < r.count; ++i) {
        if (dm::IsAdmin(r.at(i), rec.address) && static_cast<int32_t>(dm::AdminLevelOf(r.at(i))) >= 1) return -2;
    }
    rec.level = static_cast<uint32_t>(level);
    rec.added = static_cast<int32_t>(tw::Now());
    uint8_t bytes[MAA_ADMIN_REC_SIZE];
    dm::EncodeAdminRec(rec, bytes);
    return w.Append(bytes) ? 0 : -1;
}

int MAA_AdmDel(const char *address) {
    if (!address || !strchr(address, '@')) return -1;
    char full[MAA_ADDR_SIZE];
    const char *domain = nullptr;
    char path[TW_PATH_MAX] = "";
    if (!dm::AdminAddress(address, full, &domain)) return 0;  // too long to be stored
    struct stat st;
    if (!dm::AdminFilePath(domain, path) || stat(path, &st) != 0) {
        dm::MaaLog("MAA_AdmDel: can't open file %s.", path);
        return -1;
    }
    errno = 0;
    int removed = dm::RemoveRecords(path, MAA_ADMIN_REC_SIZE, true,
                                    [&](const uint8_t *rec) { return dm::IsAdmin(rec, full); });
    if (removed < 0) {
        if (errno == ENOMEM)
            dm::MaaLog("MAA_AdmDel: malloc failed.");
        else
            dm::MaaLog("MAA_AdmDel: can't open file %s.", path);
    }
    return removed;
}

int MAA_AdmFileOpen(const char *domain, int *count) {
    char path[TW_PATH_MAX] = "";
    tw::LockedFile file;
    if (!dm::AdminFilePath(domain, path) || !file.open(path, O_RDONLY, 0, MFILE_LOCK_SH)) {
        dm::MaaLog("OpenDomainAdmFile: can't open file[%s].", path);
        return -1;
    }
    if (count) *count = static_cast<int>(file.st().st_size / MAA_ADMIN_REC_SIZE);
    return file.release();
}

int MAA_AdmFileGet(int fd, MAA_ADMIN_REC *record) {
    if (fd < 0 || !record) return -1;
    uint8_t bytes[MAA_ADMIN_REC_SIZE];
    ssize_t n = read(fd, bytes, sizeof bytes);
    if (n < 0) return -1;
    // A partial record at the end is an interrupted append: not a record.
    if (n < static_cast<ssize_t>(sizeof bytes)) return 0;
    dm::DecodeAdminRec(bytes, *record);
    return 1;
}

int MAA_AdmFileClose(int fd) {
    if (fd < 0) return -1;
    MFILE_Lock(fd, MFILE_LOCK_UN);
    return close(fd);
}

}  // extern "C"
