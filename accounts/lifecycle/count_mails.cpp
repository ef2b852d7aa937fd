// A folder's message figures for the quota check and the programs that
// show them: live messages, messages carrying flag 0x100, total size, all
// from the index summary read under a shared lock.
#include <cstdlib>

#include "tarnwick_foundation.h"
#include "tarnwick_mailstore.h"

namespace {

constexpr uint32_t kCountedFlag = 0x100;

void Zero(int *p) {
    if (p) *p = 0;
}

}  // namespace

extern "C" {

int count_mails2(const char *uid, const char *xname, int *count, int *flagged, int *flagged_since, int *size,
                 int32_t from) {
    Zero(count);
    Zero(flagged);
    Zero(flagged_since);
    Zero(size);
    MBX_HANDLE h;
    if (MBX_Open(&h, uid, xname, MBX_FLAG_RDONLY) != 0) return -1;
    MIDX_INFO info;
    int rc = MBX_InfoLockGet(&h, &info, MFILE_LOCK_SH);
    if (rc == 0 && flagged_since) {
        MIDX_REC *list = nullptr;
        int n = 0;
        if (MBX_IdxListGetByTime(&h, from, 0, static_cast<int>(kCountedFlag), &list, &n) == 0)
            for (int i = 0; i < n; ++i)
                if (list[i].flags & kCountedFlag) ++*flagged_since;
        free(list);
    }
    MBX_Close(&h);
    if (rc != 0) return -1;
    if (count) *count = info.count;
    if (flagged) *flagged = info.flagcount[MBX_MailFlagIdxGet(kCountedFlag)];
    if (size) *size = info.size;
    return 0;
}

int count_mails(const char *uid, const char *xname, int *count, int *flagged, int *size) {
    return count_mails2(uid, xname, count, flagged, nullptr, size, 0);
}

}  // extern "C"
