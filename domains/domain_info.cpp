// A domain's information record: ".DomainInfo" in the domain directory,
// exactly 584 bytes (layout in domain_format.h). The domain name and the
// creation time are this subsystem's; the other bytes belong to the
// administration tools and are carried unchanged.
//
// Every write replaces the whole file (tw::AtomicFile) under an exclusive
// lock on the file at the path (tw::LockedFile), so a reader sees the old
// record or the new one, and an update that waited for another works on the
// record that one wrote. A file shorter than the record is not a record.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "domains/domain_format.h"
#include "domains/domain_name.h"
#include "foundation/host/atomic_file.h"
#include "foundation/host/clock.h"
#include "foundation/host/io.h"
#include "foundation/host/locked_file.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"

namespace tw::domains {

namespace {

// The record's file; false for a refused name.
bool InfoPath(const char *domain, char (&path)[TW_PATH_MAX]) {
    Name name;
    return NormalizeName(domain, name) && DomainFilePath(name, layout::kDomainInfo, path, sizeof path);
}

// Writes rec (name lower-cased) over the file at path.
bool WriteInfo(const char *path, DomainInfo rec, const Name &name) {
    memset(rec.domain, 0, sizeof rec.domain);
    strcpy(rec.domain, name);
    uint8_t bytes[DOMAIN_INFO_SIZE];
    EncodeDomainInfo(rec, bytes);
    AtomicFile out(path, 0600);
    return out.ok() && out.write(bytes, sizeof bytes) && out.commit() == 0;
}

}  // namespace

}  // namespace tw::domains

namespace dm = tw::domains;

extern "C" {

int GetDomainInfoFile(const char *domain, char *path_out) {
    if (!path_out) return -1;
    char path[TW_PATH_MAX];
    if (!dm::InfoPath(domain, path)) {
        path_out[0] = '\0';
        return -1;
    }
    strcpy(path_out, path);
    return 0;
}

int DomainInfoAdd(const DomainInfo *record) {
    dm::Name name;
    char path[TW_PATH_MAX];
    if (!record || !dm::NormalizeName(record->domain, name)) return -1;
    if (MakeDomainDir(name, nullptr) != 0 || !dm::InfoPath(name, path)) {
        LOG_FileStr(TW_ErrorLog(), "DomainInfoAdd: can't open file %s.\n", name);
        return -1;
    }
    // Lock the file when it exists, so that an update in progress finishes
    // first; a new file appears whole with the rename.
    tw::LockedFile held;
    if (!held.open(path, O_RDWR, 0, MFILE_LOCK_EX) && errno != ENOENT) {
        LOG_FileStr(TW_ErrorLog(), "DomainInfoAdd: can't open file %s.\n", path);
        return -1;
    }
    DomainInfo rec = *record;
    rec.created = static_cast<int32_t>(tw::Now());
    if (!dm::WriteInfo(path, rec, name)) {
        LOG_FileStr(TW_ErrorLog(), "DomainInfoAdd: can't open file %s.\n", path);
        return -1;
    }
    return 0;
}

int DomainInfoGet(const char *domain, DomainInfo *record) {
    char path[TW_PATH_MAX];
    if (!record || !dm::InfoPath(domain, path)) return -1;
    tw::LockedFile file;
    if (!file.open(path, O_RDONLY, 0, MFILE_LOCK_SH)) {
        LOG_FileStr(TW_ErrorLog(), "DomainInfoGet: can't open file %s.\n", path);
        return -1;
    }
    uint8_t bytes[DOMAIN_INFO_SIZE];
    if (tw::PReadFull(file.fd(), bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return -1;
    dm::DecodeDomainInfo(bytes, *record);
    return 0;
}

int DomainInfoUpdate(const DomainInfo *record) {
    dm::Name name;
    char path[TW_PATH_MAX];
    if (!record || !dm::NormalizeName(record->domain, name) || !dm::InfoPath(name, path)) return -1;
    tw::LockedFile file;
    if (!file.open(path, O_RDWR, 0, MFILE_LOCK_EX)) {
        LOG_FileStr(TW_ErrorLog(), "DomainInfoUpdate: can't open file %s.\n", path);
        return -1;
    }
    // The creation time stays what the stored record says; without a whole
    // stored record there is none to keep.
    uint8_t stored[DOMAIN_INFO_SIZE];
    if (tw::PReadFull(file.fd(), stored, sizeof stored, 0) != static_cast<ssize_t>(sizeof stored)) return -1;
    DomainInfo rec = *record;
    rec.created = dm::GetI32(stored + offsetof(dm::DomainInfoLayout, created));
    return dm::WriteInfo(path, rec, name) ? 0 : -1;
}

int DomainInfoDel(const char *domain) {
    char path[TW_PATH_MAX];
    if (!dm::InfoPath(domain, path)) return -1;
    if (unlink(path) == 0) return 0;
    return errno == ENOENT ? 1 : -1;
}

}  // extern "C"
