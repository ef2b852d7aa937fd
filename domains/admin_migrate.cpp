// MAA_AdmFileMigrate: moves the administrators of the old system-wide list
// (root "/etc/DomainAdm", 92-byte records) into the administrator files of
// their domains, mapping the old levels to level masks.
//
// The main domain's file marks a finished migration, so it is written last:
// its records after every other domain's, and the file created even when
// the old list names no administrator of it. A run cut short leaves the
// mark missing and the next run goes on; a record whose address its file
// already holds is not appended again, so a repeated run adds nothing twice.
#include <cerrno>
#include <strings.h>
#include <sys/stat.h>

#include "domains/admin_format.h"
#include "domains/record_file.h"
#include "foundation/host/clock.h"
#include "foundation/storage_layout.h"

namespace tw::domains {
namespace {

uint32_t NewLevel(int32_t old_level) {
    switch (old_level) {
    case 2:
    case 4: return 1;
    case 1: return 4;
    default: return 0;
    }
}

// Appends the old record's administrator to the file of its domain unless
// the file holds that address; false when the file cannot be written.
bool MoveRecord(const DomainAdmRecord &old) {
    MAA_ADMIN_REC rec{};
    int n = snprintf(rec.address, sizeof rec.address, "%s@%s", old.uid, old.domain);
    char path[TW_PATH_MAX];
    // A record that cannot name a file (an empty or refused domain) has no
    // place to go; it is left behind like any other unusable record.
    if (n < 0 || n >= static_cast<int>(sizeof rec.address) || !old.uid[0] || !AdminFilePath(old.domain, path))
        return true;
    RecordWriter w;
    if (!w.Open(path, MAA_ADMIN_REC_SIZE, true)) {
        MaaLog("MAA_AdmFileMigrate: can't open file %s.", path);
        return false;
    }
    const Records &r = w.records();
    for (size_t i = 0; i < r.count; ++i)
        if (strncasecmp(reinterpret_cast<const char *>(r.at(i)), rec.address, MAA_ADDR_SIZE) == 0) return true;
    rec.level = NewLevel(old.level);
    rec.added = static_cast<int32_t>(Now());
    uint8_t bytes[MAA_ADMIN_REC_SIZE];
    EncodeAdminRec(rec, bytes);
    return w.Append(bytes);
}

}  // namespace
}  // namespace tw::domains

namespace dm = tw::domains;

extern "C" int MAA_AdmFileMigrate(void) {
    const char *main_domain = GINI ? GINI->MYDOMAIN : "";
    char main_path[TW_PATH_MAX];
    struct stat st;
    if (!dm::AdminFilePath(main_domain, main_path)) return -1;
    if (stat(main_path, &st) == 0) return 1;

    char old_path[TW_PATH_MAX] = "";
    dm::Records old;
    if (!dm::RootFile(tw::layout::kDomainAdm, old_path) ||
        dm::ReadRecords(old_path, DOMAIN_ADM_REC_SIZE, &old) <= 0) {
        dm::MaaLog("OpenDomainAdmFile: can't open file[%s].", old_path);
        return -1;
    }
    for (int main_pass = 0; main_pass < 2; ++main_pass) {
        for (size_t i = 0; i < old.count; ++i) {
            DomainAdmRecord rec;
            dm::DecodeAdmRec(old.at(i), rec);
            char path[TW_PATH_MAX];
            bool is_main = dm::AdminFilePath(rec.domain, path) && strcmp(path, main_path) == 0;
            if (is_main != (main_pass == 1)) continue;
            if (!dm::MoveRecord(rec)) return -1;
        }
    }
    // The mark: the main domain's file, empty when it has no administrator.
    dm::RecordWriter mark;
    if (!mark.Open(main_path, MAA_ADMIN_REC_SIZE, true)) {
        dm::MaaLog("MAA_AdmFileMigrate: can't open file %s.", main_path);
        return -1;
    }
    return 0;
}
