// libFuzzer target: arbitrary bytes as a message index file.
//
// Every reader runs on a read-only handle (summary, the list queries by
// range, page and time in each sort order, record gets and message-ID
// lookups) and must answer within its bounds or fail, never crash. Then a
// writing open (which repairs what its header check finds) and a full
// repair must leave an index that MIDX_Verify calls consistent, whose
// readers agree with each other, and that takes a new record.
//
// Input: a 4-byte shape word, then the file's bytes. Bit 31 of the shape
// set: the rest is the file as it stands. Otherwise the rest is written
// compactly into a sparse file of 1 or 2 blocks (bit 0): each block's
// 256-byte header, then (meta word, record) pairs for its first slots, as
// far as the input goes; the last block holds `(shape >> 1) % 2017` slots
// and then, by bits 12-13, ends whole, with a part of a record, or inside
// its header and metadata. Everything not given is zero.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tarnwick_foundation.h"
#include "tarnwick_mailstore.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

constexpr int64_t kBlock = MIDX_BLOCK_SIZE;
constexpr int kSlots = MIDX_BLOCK_SLOTS;

std::string g_path;

void Setup() {
    g_path = fuzz::Root().path("inbox.DIR");
}

uint32_t Le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Writes the index file the input describes; false when it cannot.
bool WriteIndex(const uint8_t *data, size_t size) {
    int fd = ::open(g_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    const uint32_t shape = Le32(data);
    data += 4;
    size -= 4;
    if (shape & 0x80000000u) {
        ok = size == 0 || pwrite(fd, data, size, 0) == ssize_t(size);
    } else {
        const int blocks = 1 + (shape & 1);
        const int last_slots = static_cast<int>((shape >> 1) % (kSlots + 1));
        const int64_t last = kBlock * (blocks - 1);
        int64_t len = last + (last_slots ? MIDX_RAW_OFFSET + int64_t(MIDX_REC_SIZE) * last_slots : MIDX_HDR_SIZE);
        const uint32_t cut = shape >> 14;
        switch ((shape >> 12) & 3) {
        case 1: len += cut % MIDX_REC_SIZE; break;                  // part of a record
        case 2: len = last + cut % MIDX_RAW_OFFSET; break;          // inside header and metadata
        default: break;
        }
        ok = ftruncate(fd, len) == 0;
        size_t at = 0;
        for (int b = 0; b < blocks && ok && at < size; ++b) {
            const int64_t start = kBlock * b;
            const size_t hdr = std::min<size_t>(MIDX_HDR_SIZE, size - at);
            ok = pwrite(fd, data + at, hdr, start) == ssize_t(hdr);
            at += hdr;
            const int slots = b < blocks - 1 ? kSlots : last_slots;
            // A block's given slots share the input with the next block's
            // header: at most 4 slots per block.
            for (int s = 0; s < std::min(slots, 4) && ok && at + MIDX_META_SIZE + MIDX_REC_SIZE <= size; ++s) {
                ok = pwrite(fd, data + at, MIDX_META_SIZE, start + MIDX_HDR_SIZE + MIDX_META_SIZE * s) ==
                         MIDX_META_SIZE &&
                     pwrite(fd, data + at + MIDX_META_SIZE, MIDX_REC_SIZE,
                            start + MIDX_RAW_OFFSET + int64_t(MIDX_REC_SIZE) * s) == MIDX_REC_SIZE;
                at += MIDX_META_SIZE + MIDX_REC_SIZE;
            }
        }
        // Whatever a pwrite past the chosen length added goes again.
        ok = ok && ftruncate(fd, len) == 0;
    }
    ::close(fd);
    return ok;
}

int64_t SlotsPresent() {
    struct stat st;
    if (stat(g_path.c_str(), &st) != 0) return 0;
    return (st.st_size + kBlock - 1) / kBlock * kSlots;
}

// A list answer: the return code matches the count and every record comes
// from a slot that exists; on a sound index (`sorted`: metadata and records
// agree) the dates follow the sort order.
void CheckList(int rc, const MIDX_REC *list, int count, int64_t slots, int sort, bool sorted) {
    FUZZ_CHECK(rc >= -4 && rc != -2 && rc != -3);
    if (rc <= 0) {
        FUZZ_CHECK(list == nullptr && count == 0);
        return;
    }
    FUZZ_CHECK(count == rc && list != nullptr && count <= slots);
    for (int i = 0; i < count; ++i) {
        FUZZ_CHECK(list[i].index >= 0 && list[i].index < slots);
        if (i == 0 || !sorted) continue;
        if (sort == MIDX_SORT_NEWEST) FUZZ_CHECK(list[i - 1].date >= list[i].date);
        if (sort == MIDX_SORT_OLDEST) FUZZ_CHECK(list[i - 1].date <= list[i].date);
    }
}

// Runs every reader; on a `consistent` index they must also agree on the
// live count and the summary.
void RunReaders(MIDX_HANDLE *h, bool consistent) {
    const int64_t slots = SlotsPresent();
    MIDX_INFO info, list_info;
    const int info_rc = MIDX_InfoGet(h, &info, MFILE_LOCK_SH);
    FUZZ_CHECK(info_rc == 0 || info_rc == -1);
    if (info_rc == 0) FUZZ_CHECK(info.count >= 0 && info.count <= slots);

    MIDX_REC *all = nullptr;
    int n_all = 0;
    const int all_rc = MIDX_RecListGet(h, &all, &n_all, &list_info);
    CheckList(all_rc, all, n_all, slots, 0, consistent);
    FUZZ_CHECK(list_info.count >= 0 && list_info.count <= slots);

    int range_total = -1;
    for (int sort : {0, MIDX_SORT_NEWEST, MIDX_SORT_OLDEST}) {
        for (int filter : {0, 0x80, -0x10}) {
            MIDX_REC *list = nullptr;
            int count = 0, total = 0;
            int rc = MIDX_RecListGetByRange(h, 0, kSlots * 2, sort, filter, &list, &count, &total);
            CheckList(rc, list, count, slots, sort, consistent);
            FUZZ_CHECK(total >= 0 && total <= slots && count <= total);
            if (filter == 0 && sort == 0) range_total = total;
            free(list);
            rc = MIDX_RecListGetByRange(h, 1, 3, sort, filter, &list, &count, &total);
            CheckList(rc, list, count, slots, sort, consistent);
            FUZZ_CHECK(count <= 3);
            free(list);
        }
        for (int page : {1, 2, -1}) {
            MIDX_REC *list = nullptr;
            int count = 0, pages = 0, total = 0;
            int rc = MIDX_RecListGetByPage(h, page, 2, sort, &list, &count, &pages, &total);
            CheckList(rc, list, count, slots, sort, consistent);
            FUZZ_CHECK(count <= 2 && pages >= 0 && total >= 0);
            free(list);
        }
    }
    MIDX_REC *timed = nullptr;
    int n_timed = 0;
    const int time_rc = MIDX_RecListGetByTime(h, 0, 0, 0, &timed, &n_timed);
    CheckList(time_rc, timed, n_timed, slots, 0, consistent);
    free(timed);
    timed = nullptr;
    int n_window = 0;
    const int window_rc = MIDX_RecListGetByTime(h, -1000, 1000, 0x10, &timed, &n_window);
    CheckList(window_rc, timed, n_window, slots, 0, consistent);
    free(timed);

    // Each listed record found again by its message ID, and by its name alone.
    for (int i = 0; i < n_all; ++i) {
        const char *id = MIDX_MsgIDGen(all[i].index, all[i].name);
        // A damaged name makes no message ID; a long name one above the 16
        // characters an ID may have.
        if (!id || !MIDX_IsMsgIDValid(id)) continue;
        MIDX_REC got;
        const std::string msgid = id;
        const int get_rc = MIDX_RecGet(h, msgid.c_str(), &got);
        if (get_rc != 0) fprintf(stderr, "get %s (slot %d): %d\n", msgid.c_str(), all[i].index, get_rc);
        FUZZ_CHECK(get_rc == 0);
        // The same slot's record; its stored index field comes as it is.
        got.index = all[i].index;
        FUZZ_CHECK(memcmp(&got, &all[i], sizeof got) == 0);
        const std::string byname = "@_" + std::string(all[i].name, strnlen(all[i].name, sizeof all[i].name));
        const int rc = MIDX_RecGet(h, byname.c_str(), &got);
        FUZZ_CHECK(rc == 0 || rc == -2);
    }
    // A name no listed record has is not found (the input may hold it).
    static const char kAbsent[] = "nosuchname";
    bool listed = false;
    for (int i = 0; i < n_all; ++i) listed = listed || memcmp(all[i].name, kAbsent, sizeof kAbsent) == 0;
    MIDX_REC got;
    const int missing = MIDX_RecGet(h, "1_nosuchname", &got);
    FUZZ_CHECK(listed ? missing == 0 : (missing == -3 || missing == -1));

    if (consistent) {
        FUZZ_CHECK(info_rc == 0 && all_rc >= 0 && time_rc >= 0);
        if (!(info.count == n_all && list_info.count == n_all && range_total == n_all && n_timed == n_all))
            fprintf(stderr, "live counts: summary %d, list %d/%d, window %d, time %d\n", info.count, n_all,
                    list_info.count, range_total, n_timed);
        FUZZ_CHECK(info.count == n_all && list_info.count == n_all && range_total == n_all && n_timed == n_all);
        FUZZ_CHECK(memcmp(&info, &list_info, sizeof info) == 0);
    }
    free(all);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    if (size < 4 || !WriteIndex(data, size)) return 0;

    MIDX_HANDLE ro;
    FUZZ_CHECK(MIDX_Open(&ro, g_path.c_str(), MIDX_MODE_RDONLY) == 0);
    RunReaders(&ro, false);
    MIDX_Close(&ro);

    // The next writer: its open repairs what the headers show, a full repair
    // the rest; then the index is consistent and every reader agrees.
    MIDX_HANDLE w;
    FUZZ_CHECK(MIDX_Open(&w, g_path.c_str(), MIDX_MODE_WRITE) == 0);
    const int64_t blocks = MIDX_BlkNumGet(&w);
    for (int b = 0; b < blocks; ++b) {
        MIDX_HDR hdr;
        FUZZ_CHECK(MIDX_MetaHdrGet(&w, b, &hdr) == 0);
        FUZZ_CHECK(hdr.count >= 0 && hdr.count <= kSlots && hdr.deleted >= 0 && hdr.deleted <= hdr.count);
        if (b < blocks - 1) FUZZ_CHECK(hdr.count == kSlots);
    }
    FUZZ_CHECK(MIDX_Repair(&w) >= 0);
    FUZZ_CHECK(MIDX_Verify(&w) == 0);
    RunReaders(&w, true);
    MIDX_REC rec;
    memset(&rec, 0, sizeof rec);
    rec.date = 5;
    rec.size = 7;
    strcpy(rec.name, "fuzz.new");
    FUZZ_CHECK(MIDX_RecPut(&w, &rec) == 0);
    FUZZ_CHECK(MIDX_Verify(&w) == 0);
    MIDX_REC got;
    FUZZ_CHECK(MIDX_RecGet(&w, MIDX_MsgIDGen(rec.index, rec.name), &got) == 0 && got.date == 5);
    MIDX_Close(&w);
    return 0;
}
