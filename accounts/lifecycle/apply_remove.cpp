// Removing an applicant's record from the domain's application database
// ("APPLY.DB", records of 3,460 bytes whose bytes 388 on hold a user
// database entry, its first field the applicant's name). The last record
// moves into the freed slot and the file shrinks by one record, all under
// the file's exclusive lock.
#include <cstring>
#include <fcntl.h>

#include "foundation/host/io.h"
#include "foundation/host/locked_file.h"
#include "foundation/storage_layout.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"
#include "tarnwick_mailstore.h"

namespace {

constexpr off_t kApplyRecord = 3460;
constexpr off_t kEntryOffset = 388;
static_assert(kEntryOffset + USER_DB_RECORD_SIZE == kApplyRecord);

}  // namespace

extern "C" int delApplyUser(const char *uid) {
    tw::UserIDParts id;
    if (!uid || !tw::SplitUserID(uid, &id)) return -1;
    const char *at = strrchr(uid, '@');
    size_t name_len = at ? static_cast<size_t>(at - uid) : strlen(uid);
    char path[TW_PATH_MAX];
    if (!tw::DomainFilePath(id.domain, tw::layout::kApplyDb, path, sizeof path)) return -1;
    tw::LockedFile f;
    if (!f.open(path, O_RDWR, 0, MFILE_LOCK_EX)) return -1;
    off_t count = f.st().st_size / kApplyRecord;
    off_t found = -1;
    char owner[sizeof UserDbRecord{}.uid];
    for (off_t i = 0; i < count && found < 0; ++i) {
        if (tw::PReadFull(f.fd(), owner, sizeof owner, i * kApplyRecord + kEntryOffset) != sizeof owner) break;
        if (name_len < sizeof owner && memcmp(owner, uid, name_len) == 0 && owner[name_len] == '\0') found = i;
    }
    if (found < 0) {
        LOG_FileLine(TW_ErrorLog(), "delApplyUser: %s not exist in APPLY.DB", uid);
        return -1;
    }
    off_t last = count - 1;
    if (found != last) {
        char rec[kApplyRecord];
        if (tw::PReadFull(f.fd(), rec, sizeof rec, last * kApplyRecord) != sizeof rec ||
            !tw::PWriteAll(f.fd(), rec, sizeof rec, found * kApplyRecord)) {
            LOG_FileLine(TW_ErrorLog(), "apply_remove.c -- index fail %ld/%ld", static_cast<long>(last),
                         static_cast<long>(found));
            return -1;
        }
    }
    if (!tw::Truncate(f.fd(), last * kApplyRecord)) return -1;
    return 0;
}
