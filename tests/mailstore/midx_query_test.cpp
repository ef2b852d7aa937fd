// List queries (all, window, page, time), their sort orders and filters, the
// block read cache.
#include <algorithm>
#include <random>

#include "midx_test_util.h"
#include "tw_test.h"

namespace {

using midxtest::Rec;

// Fixture holding a writable index at usr/inbox.DIR under the test's root. SetUp fails the test if
// the open fails, and TearDown closes h. A test that closes h itself must reopen it before it
// ends.
class MidxQuery : public twtest::RootTest {
protected:
    std::string path = root.path("usr/inbox.DIR");
    MIDX_HANDLE h;
    void SetUp() override { ASSERT_EQ(MIDX_Open(&h, path.c_str(), MIDX_MODE_WRITE), 0); }
    void TearDown() override { MIDX_Close(&h); }

    // r0..r6 live, r7 deleted: dates, the default-order bits, equal dates.
    void PutTable() {
        // The eight records are put in this order, so rN sits at slot N with size 10 + N. Two
        // pairs share a date: r1 and r3 at 300, r2 and r5 at 200. The flags cover each
        // default-order group: r4 (0x190) holds 0x80 and both 0x110 bits, r1 holds only 0x80, and
        // r2 holds only the 0x110 bits.
        const struct {
            int32_t date;
            uint32_t flags;
        } t[] = {{100, 0}, {300, 0x80}, {200, 0x110}, {300, 0}, {50, 0x190}, {200, 0x100}, {-100, 0}, {400, 0x10}};
        for (int i = 0; i < 8; ++i) {
            MIDX_REC r = Rec("r" + std::to_string(i), t[i].date, t[i].flags, 10 + i);
            ASSERT_EQ(MIDX_RecPut(&h, &r), 0);
        }
        // r7 is deleted by its message ID. A delete leaves slots in place, so every other record
        // keeps the slot it was put in, and the index checks rely on that.
        ASSERT_EQ(MIDX_RecDel(&h, "5_r7"), 0);
    }

    // Joins the names with single spaces, and gives "" for zero records, so an expected result can
    // be written as one string.
    static std::string Names(const MIDX_REC *list, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += std::string(s.empty() ? "" : " ") + list[i].name;
        return s;
    }
    // Runs one window query and returns the names found. total starts at -1, so a call that never
    // sets it fails the total check. The list is released with free.
    std::string Range(int from, int to, int sort, int filter, int *rc_out = nullptr, int *total_out = nullptr) {
        MIDX_REC *list = nullptr;
        int count = -1, total = -1;
        int rc = MIDX_RecListGetByRange(&h, from, to, sort, filter, &list, &count, &total);
        if (rc_out) *rc_out = rc;
        if (total_out) *total_out = total;
        // Fixture names are one letter followed by the put order, so atoi on the text after the
        // letter gives the slot. For example, "r3" must come back with index 3, whatever position
        // the sort gave it.
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(list[i].index, atoi(list[i].name + 1)) << "index set from the slot";
        std::string s = Names(list, count);
        free(list);
        return s;
    }
    // Wraps the time query. Its return code must equal the number of records in the list.
    std::string Time(int32_t from, int32_t to, int filter) {
        MIDX_REC *list = nullptr;
        int count = -1;
        int rc = MIDX_RecListGetByTime(&h, from, to, filter, &list, &count);
        EXPECT_EQ(rc, count);
        std::string s = Names(list, count);
        free(list);
        return s;
    }
};

// Windows are positions in the sorted, filtered sequence of live records, and total counts the
// records that pass the filter. Sort 1 orders newest first, sort 2 oldest first. Sort 0 puts 0x80
// records first, with those holding both 0x110 bits ahead of the rest; then records with both
// 0x110 bits; then the rest, newest first. For this table that gives r4, r1, r2, then r3 (300), r5
// (200), r0 (100), r6 (-100).
TEST_F(MidxQuery, WindowOrdersAndFilters) {
    PutTable();
    // A positive filter keeps records with any of its bits set; a negative one keeps records with
    // none of the bits of its magnitude. With 0x100 that keeps r2, r4 and r5, ordered r2 then r5
    // (both 200, in file order) then r4 (50). INT32_MIN has the magnitude 0x80000000, which no
    // record holds, so all seven pass.
    struct {
        int from, to, sort, filter;
        const char *names;
        int total;
    } cases[] = {
        {0, 99, 1, 0, "r1 r3 r2 r5 r0 r4 r6", 7},  // equal dates keep file order
        {0, 99, 2, 0, "r6 r4 r0 r2 r5 r1 r3", 7},  // pre-1970 date first, no overflow
        {0, 99, 0, 0, "r4 r1 r2 r3 r5 r0 r6", 7},  // 0x80 (with 0x110 first), 0x110, rest
        {0, 99, 1, 0x100, "r2 r5 r4", 3},
        {3, 6, 1, 0x100, "", 3},                   // positions past the matches hold none
        {0, 99, 1, -0x100, "r1 r3 r0 r6", 4},
        {0, 99, 2, INT32_MIN, "r6 r4 r0 r2 r5 r1 r3", 7},
        {5, 100, 1, 0, "r4 r6", 7},                // to cut to the last live position
        {2, 3, 2, 0, "r0 r2", 7},
    };
    for (auto &c : cases) {
        int rc, total;
        EXPECT_EQ(Range(c.from, c.to, c.sort, c.filter, &rc, &total), c.names)
            << c.from << ".." << c.to << " sort " << c.sort << " filter " << c.filter;
        EXPECT_EQ(total, c.total);
        // Each expected name holds exactly one 'r', so counting them gives the number of records
        // the call must return.
        EXPECT_EQ(rc, static_cast<int>(std::count(c.names, c.names + strlen(c.names), 'r')));
    }
    int rc;
    // from equal to the live count (7) is refused like a negative from, with -4. A window whose to
    // lies below its from gives -2.
    Range(7, 9, 1, 0, &rc);
    EXPECT_EQ(rc, -4) << "from equal to the live count";
    Range(-1, 3, 1, 0, &rc);
    EXPECT_EQ(rc, -4) << "negative from";
    Range(3, 2, 1, 0, &rc);
    EXPECT_EQ(rc, -2);
    MIDX_REC *list;
    // A null list pointer or a null handle is refused with MIDX_EARG, even when the other output
    // pointers are null too.
    EXPECT_EQ(MIDX_RecListGetByRange(&h, 0, 1, 1, 0, nullptr, nullptr, nullptr), MIDX_EARG);
    EXPECT_EQ(MIDX_RecListGetByRange(nullptr, 0, 1, 1, 0, &list, nullptr, nullptr), MIDX_EARG);
}

// Time queries return live records in file order. Bounds are inclusive: 100..300 takes r0 at 100
// and r1 at 300. A to of 0 leaves the upper end open: 250..0 gives r1 and r3, and the deleted r7
// at 400 stays out. 0..0 takes everything. The filter works as in the window query.
TEST_F(MidxQuery, TimeRangeAndAllRecords) {
    PutTable();
    EXPECT_EQ(Time(0, 0, 0), "r0 r1 r2 r3 r4 r5 r6");
    EXPECT_EQ(Time(100, 300, 0), "r0 r1 r2 r3 r5");
    EXPECT_EQ(Time(-200, -1, 0), "r6");
    EXPECT_EQ(Time(250, 0, 0), "r1 r3");
    EXPECT_EQ(Time(0, 0, 0x80), "r1 r4");
    EXPECT_EQ(Time(0, 0, -0x80), "r0 r2 r3 r5 r6");
    EXPECT_EQ(Time(500, 0, 0), "");

    MIDX_REC *list = nullptr;
    int count = 0;
    MIDX_INFO info;
    // With no sort, the whole list comes in slot order and each index equals its slot. The info
    // block counts the seven live records and sums their sizes: 10 through 16 make 91, leaving out
    // r7's 17. flagcount[7] counts the records holding bit 7 (0x80), which are r1 and r4.
    ASSERT_EQ(MIDX_RecListGet(&h, &list, &count, &info), 7);
    EXPECT_EQ(Names(list, count), "r0 r1 r2 r3 r4 r5 r6");
    for (int i = 0; i < count; ++i) EXPECT_EQ(list[i].index, i);
    free(list);
    EXPECT_EQ(info.count, 7);
    EXPECT_EQ(info.size, 10 + 11 + 12 + 13 + 14 + 15 + 16);
    EXPECT_EQ(info.flagcount[7], 2);
}

TEST_F(MidxQuery, PagesAndEmptyIndex) {
    // A non-null value the call must overwrite: an empty index yields 0 records and a null list.
    MIDX_REC *list = reinterpret_cast<MIDX_REC *>(1);
    int count = -1, pages = -1, total = -1;
    EXPECT_EQ(MIDX_RecListGet(&h, &list, &count, nullptr), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(Time(0, 0, 0), "");
    // Paging an empty index is out of range, even for page 1.
    EXPECT_EQ(MIDX_RecListGetByPage(&h, 1, 20, 1, &list, &count, &pages, &total), MIDX_ERANGE);

    for (int i = 0; i < 45; ++i) {
        MIDX_REC r = Rec("p" + std::to_string(i), 1000 + i);
        ASSERT_EQ(MIDX_RecPut(&h, &r), 0);
    }
    // Pages are numbered from 1 and sized by the third argument. With 45 records and 20 per page
    // there are 3 pages. Page 3 in sort 2 (oldest first, dates 1000 + i) holds positions 40..44,
    // which are p40 to p44.
    ASSERT_EQ(MIDX_RecListGetByPage(&h, 3, 20, 2, &list, &count, &pages, &total), 5);
    EXPECT_EQ(Names(list, count), "p40 p41 p42 p43 p44");
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(total, 45);
    free(list);
    // Sort 1 puts the newest date first on page 1: p44 at 1044.
    ASSERT_EQ(MIDX_RecListGetByPage(&h, 1, 20, 1, &list, &count, &pages, &total), 20);
    EXPECT_STREQ(list[0].name, "p44");
    free(list);
    // Page 4 lies past the 3 pages, and page 0 lies below the first. A page size of 0 is an
    // argument error, not a range error.
    EXPECT_EQ(MIDX_RecListGetByPage(&h, 4, 20, 1, &list, &count, &pages, &total), MIDX_ERANGE);
    EXPECT_EQ(MIDX_RecListGetByPage(&h, 0, 20, 1, &list, &count, &pages, &total), MIDX_ERANGE);
    EXPECT_EQ(MIDX_RecListGetByPage(&h, 1, 0, 1, &list, &count, &pages, &total), MIDX_EARG);
    // Both values at INT32_MAX would overflow 32-bit arithmetic for the start position. The call
    // must still report the range error.
    EXPECT_EQ(MIDX_RecListGetByPage(&h, INT32_MAX, INT32_MAX, 1, &list, &count, &pages, &total), MIDX_ERANGE);
}

// A counter block that claims more live records than the slots hold must not
// send the window past the entries read.
TEST_F(MidxQuery, WindowClampedToEntriesRead) {
    for (int i = 0; i < 3; ++i) {
        MIDX_REC r = Rec("c" + std::to_string(i), i);
        ASSERT_EQ(MIDX_RecPut(&h, &r), 0);
    }
    MIDX_Close(&h);
    std::string f = twtest::ReadFile(path);
    f[4] = 50;  // count 50 in a block of 3 slots
    twtest::WriteFile(path, f, 0600);
    MIDX_HANDLE ro;
    // This handle does not recount the header. The window 0..40 therefore yields only the three
    // slots read, and a from of 10 lies past them.
    ASSERT_EQ(MIDX_Open(&ro, path.c_str(), 0), 0);
    MIDX_REC *list = nullptr;
    int count = 0, total = 0;
    EXPECT_EQ(MIDX_RecListGetByRange(&ro, 0, 40, 1, 0, &list, &count, &total), 3);
    free(list);
    EXPECT_EQ(MIDX_RecListGetByRange(&ro, 10, 40, 1, 0, &list, &count, &total), MIDX_ERANGE);
    MIDX_Close(&ro);
    // A writer recounts the impossible header on open.
    ASSERT_EQ(MIDX_Open(&h, path.c_str(), MIDX_MODE_WRITE), 0);
    // After the recount the file meets the invariants, and h is open again for TearDown.
    EXPECT_EQ(midxtest::CheckInvariants(path), "");
}

// The order's defining comparison (liveness, filter, group, date), applied
// with a stable sort, is the oracle for the windowed query on a random index
// of two blocks with deleted slots.
int32_t OracleCmp(int filter, int sort, const MIDX_ENTRY &a, const MIDX_ENTRY &b) {
    auto pass = [&](uint32_t f) {
        // The magnitude is computed in unsigned arithmetic, which keeps INT32_MIN defined: 0u -
        // 0x80000000 is 0x80000000.
        return filter > 0 ? (f & uint32_t(filter)) != 0 : (f & (0u - uint32_t(filter))) == 0;
    };
    if (b.flags == 0) return a.flags == 0 ? 0 : -1;
    if (a.flags == 0) return 1;
    if (filter != 0) {
        if (!pass(b.flags)) return pass(a.flags) ? -1 : 0;
        if (!pass(a.flags)) return 1;
    }
    // Dates are compared, not subtracted: INT32_MIN + 3 minus 39 would overflow int32.
    auto date_cmp = [](int32_t x, int32_t y) { return x < y ? -1 : x > y ? 1 : 0; };
    if (sort == 2) return date_cmp(a.date, b.date);
    if (sort != 1) {
        bool a80 = a.flags & 0x80, b80 = b.flags & 0x80;
        if (a80 != b80) return a80 ? -1 : 1;
        bool ab = (a.flags & 0x110) == 0x110, bb = (b.flags & 0x110) == 0x110;
        if (ab != bb) return ab ? -1 : 1;
    }
    return date_cmp(b.date, a.date);
}

TEST_F(MidxQuery, WindowMatchesStableSortOfAllSlots) {
    // The fixed seed makes every run build the same index and the same expected strings.
    std::mt19937 rng(42);
    std::vector<MIDX_ENTRY> entries;
    const int n = 2600;
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) {
        uint32_t flags = 0;
        if (rng() % 3 == 0) flags |= 0x80;
        if (rng() % 2 == 0) flags |= 0x10;
        if (rng() % 2 == 0) flags |= 0x100;
        // A quarter of the dates lie within 50 of INT32_MIN and the rest in -10..39. Many records
        // therefore share a date, and both ends of the int32 range meet in one sort.
        int32_t date = rng() % 4 == 0 ? INT32_MIN + static_cast<int32_t>(rng() % 50) : static_cast<int32_t>(rng() % 50) - 10;
        MIDX_REC r = Rec("w" + std::to_string(i), date, flags);
        ASSERT_EQ(MIDX_RecPut(&h, &r), 0);
        ids.push_back(MIDX_MsgIDGen(r.index, r.name));
        entries.push_back(MIDX_ENTRY{i, r.flags, date});
    }
    // Every seventh of the first 700 slots is deleted, 100 in all, which leaves live = 2500.
    // Clearing the mirrored flags makes OracleCmp place those slots last, as deleted slots.
    for (int i = 0; i < 700; i += 7) {
        ASSERT_EQ(MIDX_RecDel(&h, ids[i].c_str()), 0);
        entries[i].flags = 0;
    }
    const int live = n - 100;
    for (int sort : {0, 1, 2}) {
        for (int filter : {0, 0x80, -0x100, 0x110}) {
            std::vector<MIDX_ENTRY> want = entries;
            std::stable_sort(want.begin(), want.end(), [&](const MIDX_ENTRY &a, const MIDX_ENTRY &b) {
                return OracleCmp(filter, sort, a, b) < 0;
            });
            // First page, last pages (the window taken from the end), middle, all.
            for (auto [from, to] : {std::pair{0, 19}, {live - 20, live - 1}, {live - 25, live - 10}, {1000, 1040},
                                    {0, n}}) {
                std::string expect;
                // Positions past the last live one are cut off, as the query cuts them. Deleted or
                // filtered-out entries, which the oracle sorted after the matches, add no name.
                // This matches a query that returns nothing for positions past the matching
                // records.
                for (int p = from; p <= std::min(to, live - 1); ++p) {
                    const MIDX_ENTRY &e = want[p];
                    bool pass = filter == 0 || (filter > 0 ? (e.flags & uint32_t(filter)) != 0
                                                           : (e.flags & (0u - uint32_t(filter))) == 0);
                    if (e.flags && pass) expect += std::string(expect.empty() ? "" : " ") + "w" + std::to_string(e.index);
                }
                EXPECT_EQ(Range(from, to, sort, filter), expect) << "sort " << sort << " filter " << filter << " "
                                                                 << from << ".." << to;
            }
        }
    }
}

// The same messages delivered in date order, in reverse date order and
// shuffled give the same pages, equal to the oracle's, in every order and for
// windows at the start, at the end and in the middle. The folder is large
// enough for the sampled selection of the first and last pages; dates are
// distinct, so file order never breaks a tie.
TEST_F(MidxQuery, PagesDoNotDependOnDeliveryOrder) {
    std::mt19937 rng(7);
    const int n = 6000;
    std::vector<MIDX_REC> by_date;
    for (int i = 0; i < n; ++i) {
        uint32_t flags = (rng() % 8 == 0 ? 0x80u : 0) | (rng() % 2 ? 0x10u : 0) | (rng() % 2 ? 0x100u : 0);
        // The dates rise strictly in steps of 6 or 9, so no two records tie. For example, 1000000
        // + 7i - (i % 3) gives 1000000, 1000006, 1000012 and 1000021 for i = 0..3.
        by_date.push_back(Rec("d" + std::to_string(i), 1000000 + 7 * i - (i % 3), flags));
    }
    // reversed and shuffled hold the same records as by_date, in other orders; each becomes its
    // own folder.
    std::vector<MIDX_REC> reversed(by_date.rbegin(), by_date.rend()), shuffled = by_date;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);

    // The return code is ignored; a failed call shows up as names that differ from the expected
    // ones.
    auto page = [](MIDX_HANDLE *ih, int from, int to, int sort, int filter) {
        MIDX_REC *list = nullptr;
        int count = 0, total = 0;
        MIDX_RecListGetByRange(ih, from, to, sort, filter, &list, &count, &total);
        std::string s = Names(list, count);
        free(list);
        return s;
    };
    // Recreate writes each folder's records in the order given, so the three folders hold the same
    // records at different slots.
    std::vector<MIDX_HANDLE> folders(3);
    int f = 0;
    for (auto *recs : {&by_date, &reversed, &shuffled}) {
        std::string p = root.path("usr/order" + std::to_string(f) + ".DIR");
        ASSERT_EQ(MIDX_Open(&folders[f], p.c_str(), MIDX_MODE_WRITE), 0);
        ASSERT_EQ(MIDX_Recreate(&folders[f], recs->data(), n), 0);
        ++f;
    }
    for (int sort : {0, 1, 2}) {
        for (int filter : {0, 0x80}) {
            std::vector<MIDX_ENTRY> want;
            // Names come from want[p].index, the by_date position, so one expected string holds
            // for all three folders whatever slot a record took. MIDX_FLAG_INUSE is added so that
            // records with no other flags are not treated as deleted slots by OracleCmp.
            for (int i = 0; i < n; ++i) want.push_back(MIDX_ENTRY{i, by_date[i].flags | MIDX_FLAG_INUSE, by_date[i].date});
            std::stable_sort(want.begin(), want.end(), [&](const MIDX_ENTRY &a, const MIDX_ENTRY &b) {
                return OracleCmp(filter, sort, a, b) < 0;
            });
            // With the 0x80 filter only those records count, so windows reaching past matching
            // yield fewer names or none.
            const int matching = filter ? int(std::count_if(by_date.begin(), by_date.end(),
                                                            [](const MIDX_REC &r) { return r.flags & 0x80; }))
                                        : n;
            for (auto [from, to] : {std::pair{0, 19}, {20, 39}, {0, 740}, {matching - 20, matching - 1},
                                    {n - 20, n - 1}, {n - 700, n - 651}, {3000, 3019}}) {
                std::string expect;
                for (int p = from; p <= to && p < matching; ++p)
                    expect += std::string(expect.empty() ? "" : " ") + "d" + std::to_string(want[p].index);
                for (MIDX_HANDLE &folder : folders)
                    EXPECT_EQ(page(&folder, from, to, sort, filter), expect)
                        << "folder " << &folder - folders.data() << " sort " << sort << " filter " << filter << " "
                        << from << ".." << to;
            }
        }
    }
    for (MIDX_HANDLE &folder : folders) MIDX_Close(&folder);
}

// Many records share a date, or differ from each other only in the lowest
// bits of it, so large runs of keys are equal but for the file order that
// breaks the tie: the first and last pages of a folder large enough for the
// sampled selection still equal the stable sort's, in every order.
TEST_F(MidxQuery, PagesOfEqualDatesKeepFileOrder) {
    std::mt19937 rng(11);
    const int n = 6000;
    std::vector<MIDX_REC> recs;
    std::vector<MIDX_ENTRY> entries;
    for (int i = 0; i < n; ++i) {
        uint32_t flags = (rng() % 8 == 0 ? 0x80u : 0) | (rng() % 2 ? 0x10u : 0) | (rng() % 2 ? 0x100u : 0);
        // For example, k = 1 and j = 2 give 5000066. The 6000 records share 36 dates, about 167
        // records per date.
        const int32_t date = 5000000 + 64 * int32_t(rng() % 12) + int32_t(rng() % 3);  // 36 dates, 3 apart by 1
        recs.push_back(Rec("q" + std::to_string(i), date, flags));
        // Entry i is the slot Recreate gives the i-th record, so the stable sort's tie break by
        // slot is the order the query must produce.
        entries.push_back(MIDX_ENTRY{i, flags | MIDX_FLAG_INUSE, date});
    }
    ASSERT_EQ(MIDX_Recreate(&h, recs.data(), n), 0);
    for (int sort : {0, 1, 2}) {
        for (int filter : {0, 0x80}) {
            std::vector<MIDX_ENTRY> want = entries;
            std::stable_sort(want.begin(), want.end(), [&](const MIDX_ENTRY &a, const MIDX_ENTRY &b) {
                return OracleCmp(filter, sort, a, b) < 0;
            });
            const int matching = filter ? int(std::count_if(recs.begin(), recs.end(),
                                                            [](const MIDX_REC &r) { return r.flags & 0x80; }))
                                        : n;
            for (auto [from, to] : {std::pair{0, 19}, {0, 400}, {matching - 20, matching - 1}, {n - 20, n - 1},
                                    {n - 500, n - 481}}) {
                std::string expect;
                for (int p = from; p <= to && p < matching; ++p)
                    expect += std::string(expect.empty() ? "" : " ") + "q" + std::to_string(want[p].index);
                EXPECT_EQ(Range(from, to, sort, filter), expect)
                    << "sort " << sort << " filter " << filter << " " << from << ".." << to;
            }
        }
    }
}

TEST_F(MidxQuery, ReadCacheWindows) {
    std::vector<MIDX_REC> recs;
    // The 4000 records of 296 bytes each follow the 16384 bytes that RecreateCompactsAndRenumbers
    // measures before the first record. That makes a file of 1200384 bytes, many 65536-byte
    // windows long.
    for (int i = 0; i < 4000; ++i) recs.push_back(Rec("b" + std::to_string(i), i));
    ASSERT_EQ(MIDX_Recreate(&h, recs.data(), 4000), 0);
    const std::string f = twtest::ReadFile(path);
    MBRD_CTX ctx;
    char buf[296];
    struct {
        int mode;
        int64_t pos;
        int64_t start;  // where the window opens
    } cases[] = {{4, 20000, 0}, {4, 100000, 100000 - 32768}, {1, 100000, 100000}, {2, 100000, 100296 - 65536}};
    for (auto &c : cases) {
        ASSERT_EQ(MBRD_Init(&ctx, &h, c.mode), 0);
        ASSERT_EQ(MBRD_Seek(&ctx, c.pos, MBRD_SEEK_SET), 0);
        ASSERT_EQ(MBRD_Read(&ctx, buf, 296, 0), 296);
        // The bytes read must equal the file's bytes at the position, whichever window served
        // them.
        EXPECT_EQ(std::string(buf, 296), f.substr(size_t(c.pos), 296));
        EXPECT_EQ(ctx.win[0].start, c.start) << "mode " << c.mode;
        EXPECT_EQ(ctx.win[0].end, c.start + 65536);
        // A neighbour inside the window is served without a new window.
        ASSERT_EQ(MBRD_Seek(&ctx, c.pos == 20000 ? -1000 : 0, MBRD_SEEK_CUR), 0);
        ASSERT_EQ(MBRD_Read(&ctx, buf, 296, 0), 296);
        // win[1] stays unallocated, which shows the second read was served from win[0].
        EXPECT_EQ(ctx.win[1].buf, nullptr);
        MBRD_Close(&ctx);
    }
    // Sixteen windows in use and a seventeenth place: -3; past the end: -3.
    ASSERT_EQ(MBRD_Init(&ctx, &h, 1), 0);
    // In mode 1 each read 65536 bytes further on opens a new window, so this loop fills all
    // sixteen.
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(MBRD_Seek(&ctx, int64_t(i) * 65536, MBRD_SEEK_SET), 0);
        ASSERT_EQ(MBRD_Read(&ctx, buf, 8, 0), 8);
    }
    ASSERT_EQ(MBRD_Seek(&ctx, 16 * 65536 + 10, MBRD_SEEK_SET), 0);
    EXPECT_EQ(MBRD_Read(&ctx, buf, 8, 0), -3);
    // A position inside the first window is still served after the refused read, and with the
    // file's bytes.
    ASSERT_EQ(MBRD_Seek(&ctx, 5, MBRD_SEEK_SET), 0);
    EXPECT_EQ(MBRD_Read(&ctx, buf, 8, 0), 8);
    EXPECT_EQ(memcmp(buf, f.data() + 5, 8), 0);
    MBRD_Close(&ctx);
    ASSERT_EQ(MBRD_Init(&ctx, &h, 4), 0);
    ASSERT_EQ(MBRD_Seek(&ctx, int64_t(f.size()) - 10, MBRD_SEEK_SET), 0);
    // A read that runs 10 bytes past the end fails whole with -3 rather than returning the 10
    // bytes left.
    EXPECT_EQ(MBRD_Read(&ctx, buf, 20, 0), -3);
    EXPECT_EQ(MBRD_Seek(&ctx, 0, 0), -2);
    MBRD_Close(&ctx);
    // A null context or a null handle is refused with -2, and so is closing a null context.
    EXPECT_EQ(MBRD_Init(nullptr, &h, 0), -2);
    EXPECT_EQ(MBRD_Init(&ctx, nullptr, 0), -2);
    EXPECT_EQ(MBRD_Close(nullptr), -2);
}

}  // namespace
