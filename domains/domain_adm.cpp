// The domain administrators (root "/etc/DomainAdm", mode 0600): 92-byte
// records in the order they were added, each naming a domain, a user ID and
// its level. A missing list is an empty one, so the first administrator of
// a fresh installation can be added.
//
// Adding checks for the user and appends under one exclusive lock, so two
// processes adding the same administrator add one record. Removal rewrites
// the list through a temporary file and a rename (record_file.h).
#include <cerrno>
#include <cstring>
#include <strings.h>

#include "domains/domain_format.h"
#include "domains/domain_name.h"
#include "domains/record_file.h"
#include "foundation/host/clock.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"

namespace tw::domains {

namespace {

bool AdmPath(char (&out)[TW_PATH_MAX]) { return RootFile(layout::kDomainAdm, out); }

// A user ID an administrator record can hold whole.
bool UidFits(const char *uid) { return strnlen(uid, DOMAIN_ADM_UID_SIZE) < DOMAIN_ADM_UID_SIZE; }

bool IsRecordOf(const uint8_t *raw, const char *domain, const char *uid) {
    DomainAdmRecord rec;
    DecodeAdmRec(raw, rec);
    return strcasecmp(rec.domain, domain) == 0 && (!uid || strcmp(rec.uid, uid) == 0);
}

// The level of the first record of domain and uid; 0 when there is none.
int LevelIn(const Records &r, const char *domain, const char *uid) {
    for (size_t i = 0; i < r.count; ++i) {
        if (!IsRecordOf(r.at(i), domain, uid)) continue;
        return GetI32(r.at(i) + offsetof(DomainAdmLayout, level));
    }
    return 0;
}

}  // namespace

}  // namespace tw::domains

namespace dm = tw::domains;

extern "C" {

int AddDomainAdm(const char *domain, const char *uid, int level) {
    DomainAdmRecord rec{};
    if (!domain || !uid || !dm::NormalizeName(domain, rec.domain)) return -1;
    if (!dm::UidFits(uid) || !tw::UserNameOk(uid)) return -1;
    char path[TW_PATH_MAX] = "";
    dm::RecordWriter w;
    if (!dm::AdmPath(path) || !w.Open(path, DOMAIN_ADM_REC_SIZE, true)) {
        LOG_FileLine(TW_ErrorLog(), "AddDomainAdm: can't open file %s.", path);
        return -1;
    }
    if (dm::LevelIn(w.records(), rec.domain, uid) != 0) return 1;
    strcpy(rec.uid, uid);
    rec.level = level;
    rec.added = static_cast<int32_t>(tw::Now());
    uint8_t bytes[DOMAIN_ADM_REC_SIZE];
    dm::EncodeAdmRec(rec, bytes);
    return w.Append(bytes) ? 0 : -1;
}

int VerifyAdm(const char *address) {
    if (!address) return -1;
    const char *at = strrchr(address, '@');
    if (!at) return -1;
    size_t uid_len = static_cast<size_t>(at - address);
    // A user ID too long for the record is nobody's: comparing a cut one
    // would answer for another user.
    if (uid_len >= DOMAIN_ADM_UID_SIZE) return 0;
    char uid[DOMAIN_ADM_UID_SIZE];
    memcpy(uid, address, uid_len);
    uid[uid_len] = '\0';
    char path[TW_PATH_MAX] = "";
    dm::Records r;
    if (!dm::AdmPath(path) || dm::ReadRecords(path, DOMAIN_ADM_REC_SIZE, &r) < 0) {
        LOG_FileLine(TW_ErrorLog(), "VerifyAdm: can't open file %s.", path);
        return -1;
    }
    return dm::LevelIn(r, at + 1, uid);
}

int DelDomainAdm(const char *domain, const char *uid) {
    dm::Name name;
    if (!domain || !dm::NormalizeName(domain, name)) return -1;
    if (uid && !dm::UidFits(uid)) return 0;  // no record can hold it
    char path[TW_PATH_MAX];
    if (!dm::AdmPath(path)) return -1;
    errno = 0;
    int removed = dm::RemoveRecords(path, DOMAIN_ADM_REC_SIZE, uid != nullptr,
                                    [&](const uint8_t *rec) { return dm::IsRecordOf(rec, name, uid); });
    char log[TW_PATH_MAX];
    if (removed < 0 && dm::RootFile(tw::layout::kDomainLog, log)) {
        if (errno == ENOMEM)
            LOG_FileLine(log, "DelDomainAdm: malloc failed.");
        else
            LOG_FileLine(log, "DelDomainAdm: can't open file %s.", path);
    }
    return removed;
}

}  // extern "C"
