// The function control list (FCL): one 280-byte record per administration
// function, read into memory by MAA_FCLLoad through the process's file
// cache (revalidated on every load, so a change made here or elsewhere is
// seen by the next load) and changed record by record under the file's
// exclusive lock (record_file.h).
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "domains/admin_format.h"
#include "domains/record_file.h"

namespace tw::domains {
namespace {

// True only when id has a NUL within MAA_FCL_ID_SIZE bytes, so the whole ID and its terminator fit
// the stored field.
bool IdFits(const char *id) { return id && strnlen(id, MAA_FCL_ID_SIZE) < MAA_FCL_ID_SIZE; }

// The index of the first record with that ID, or -1.
long FindId(const Records &r, const char *id) {
    // Linear scan where the first match wins, so a later record with the same ID is never seen by
    // Get or Update.
    for (size_t i = 0; i < r.count; ++i)
        if (FclIdIs(r.at(i), id)) return static_cast<long>(i);
    return -1;
}

}  // namespace
}  // namespace tw::domains

namespace dm = tw::domains;

extern "C" {

int MAA_FCLLoad(MAA_FCL_LIST *list) {
    if (!list) return -1;
    list->recs = nullptr;
    list->count = 0;
    char path[TW_PATH_MAX];
    char *text = nullptr;
    int len = 0;
    // Every failure after the reset leaves the list empty (recs null, count 0), so MAA_FCLClose is
    // still fine to call on it.
    if (!dm::FclFilePath(path) || MSHM_FileRead(path, &text, &len, 1) != 0 || !text || len < 0) return -2;
    // Integer division drops a partial tail from an interrupted append; for example, len 570 gives
    // 2 records and the last 10 bytes are ignored.
    size_t count = static_cast<size_t>(len) / MAA_FCL_REC_SIZE;
    // count + 1 keeps calloc from being asked for zero bytes when the file is empty, and the
    // zeroed memory starts every allowed word at 0.
    auto *recs = static_cast<MAA_FCL_REC *>(calloc(count + 1, sizeof(MAA_FCL_REC)));
    if (!recs) return -3;
    for (size_t i = 0; i < count; ++i)
        dm::DecodeFclRec(reinterpret_cast<const uint8_t *>(text) + i * MAA_FCL_REC_SIZE, recs[i]);
    list->recs = recs;
    list->count = static_cast<int>(count);
    return 0;
}

void MAA_FCLClose(MAA_FCL_LIST *list) {
    if (!list) return;
    free(list->recs);
    list->recs = nullptr;
    list->count = 0;
}

// No duplicate check is made, so a second record with an existing ID is appended behind the first.
int MAA_FCLAddRec(const MAA_FCL_REC *record) {
    char path[TW_PATH_MAX];
    dm::RecordWriter w;
    if (!record || !dm::IdFits(record->id) || !dm::FclFilePath(path) ||
        !w.Open(path, MAA_FCL_REC_SIZE, true))
        return -1;
    uint8_t bytes[MAA_FCL_REC_SIZE];
    dm::EncodeFclRec(*record, bytes);
    return w.Append(bytes) ? 0 : -1;
}

int MAA_FCLGetRec(const char *id, MAA_FCL_REC *record) {
    char path[TW_PATH_MAX];
    dm::Records r;
    if (!record || !dm::IdFits(id) || !dm::FclFilePath(path) ||
        dm::ReadRecords(path, MAA_FCL_REC_SIZE, &r) <= 0)
        return -1;
    long i = dm::FindId(r, id);
    if (i < 0) return -1;
    dm::DecodeFclRec(r.at(static_cast<size_t>(i)), *record);
    return 0;
}

int MAA_FCLUpdateRec(const MAA_FCL_REC *record) {
    char path[TW_PATH_MAX];
    dm::RecordWriter w;
    if (!record || !dm::IdFits(record->id) || !dm::FclFilePath(path) ||
        !w.Open(path, MAA_FCL_REC_SIZE, false))
        return -1;
    const dm::Records &r = w.records();
    long i = dm::FindId(r, record->id);
    if (i < 0) return -1;
    // The whole file is rewritten: all records are copied, the matching one is re-encoded in
    // place, and Replace writes r.count records back under the lock taken by Open; for example,
    // with i = 1 only bytes 280–559 change.
    std::unique_ptr<uint8_t, tw::FreeDeleter> copy(static_cast<uint8_t *>(malloc(r.count * MAA_FCL_REC_SIZE)));
    if (!copy) return -1;
    memcpy(copy.get(), r.at(0), r.count * MAA_FCL_REC_SIZE);
    dm::EncodeFclRec(*record, copy.get() + static_cast<size_t>(i) * MAA_FCL_REC_SIZE);
    return w.Replace(copy.get(), r.count) ? 0 : -1;
}

int MAA_FCLRemoveRec(const char *id) {
    char path[TW_PATH_MAX];
    if (!dm::IdFits(id) || !dm::FclFilePath(path)) return -1;
    int removed = dm::RemoveRecords(path, MAA_FCL_REC_SIZE, true,
                                    [&](const uint8_t *rec) { return dm::FclIdIs(rec, id); });
    // -1 is returned both when no record matched and when more than one did.
    return removed == 1 ? 0 : -1;
}

void MAA_FCLFilter(MAA_FCL_LIST *list, int bit) {
    if (!list || !list->recs || bit < 0 || bit >= MAA_LEVEL_BITS) return;
    for (int i = 0; i < list->count; ++i)
        if (list->recs[i].flags[bit] & MAA_FCL_ENABLED) list->recs[i].allowed = 1;
}

}  // extern "C"
