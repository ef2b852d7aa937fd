// Mail index benchmarks, each next to its physical floor measured in the same
// run: puts against writing the same bytes at the same offsets; page and
// full-folder queries against only reading the same bytes from the page
// cache; rebuild against writing, syncing and renaming a file of the same
// size; the two library sorts against std::sort. The program ends with the
// table of ratios (bench/support/floor_ratios.h).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/support/floor_ratios.h"
#include "tarnwick_foundation.h"
#include "tarnwick_mailstore.h"

namespace {

constexpr int kBig = 100000;
constexpr int64_t kBlock = MIDX_BLOCK_SIZE;

const std::string &Dir() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/twbench.XXXXXX";
        std::string d = mkdtemp(tmpl);
        setenv("TARNWICK_ROOT", d.c_str(), 1);
        TW_RootReload();
        mkdir((d + "/log").c_str(), 0755);
        return d;
    }();
    return dir;
}

MIDX_REC MakeRec(int i, std::mt19937 &rng) {
    MIDX_REC r;
    memset(&r, 0, sizeof r);
    r.date = 1600000000 + int32_t(rng() % 100000000);
    r.flags = (rng() % 10 == 0 ? 0x80u : 0) | (rng() % 2 ? 0x10u : 0) | (rng() % 2 ? 0x100u : 0);
    r.size = int32_t(1000 + rng() % 50000);
    snprintf(r.name, sizeof r.name, "m%09d", i);
    snprintf(reinterpret_cast<char *>(r.data), sizeof r.data, "subject %d", i);
    return r;
}

std::string BuildIndex(const char *name, bool date_ordered) {
    std::string p = Dir() + "/" + name;
    std::mt19937 rng(1);
    std::vector<MIDX_REC> recs;
    for (int i = 0; i < kBig; ++i) recs.push_back(MakeRec(i, rng));
    if (date_ordered)  // mail as it arrives: each message later than the one before
        for (int i = 0; i < kBig; ++i) recs[i].date = 1600000000 + i * 600 + int32_t(rng() % 600);
    MIDX_HANDLE h;
    MIDX_Open(&h, p.c_str(), MIDX_MODE_WRITE);
    MIDX_Recreate(&h, recs.data(), kBig);
    MIDX_Close(&h);
    return p;
}

// The 100,000-record indexes, built once: random dates, and dates in file
// order (the common case).
const std::string &BigIndex() {
    static std::string path = BuildIndex("big.DIR", false);
    return path;
}
const std::string &DateOrderedIndex() {
    static std::string path = BuildIndex("dated.DIR", true);
    return path;
}
const std::string &Index(int64_t date_ordered) { return date_ordered ? DateOrderedIndex() : BigIndex(); }

// ---- put ---------------------------------------------------------------------

void BM_Put(benchmark::State &state) {
    std::string path = Dir() + "/put.DIR";
    unlink(path.c_str());
    MIDX_HANDLE h;
    MIDX_Open(&h, path.c_str(), MIDX_MODE_WRITE | MIDX_MODE_JOURNAL);
    std::mt19937 rng(2);
    int n = 0;
    for (auto _ : state) {
        MIDX_REC r = MakeRec(n++, rng);
        if (MIDX_RecPut(&h, &r) != 0) state.SkipWithError("put failed");
        if (n == 20000) {
            state.PauseTiming();
            MIDX_Close(&h);
            unlink(path.c_str());
            MIDX_Open(&h, path.c_str(), MIDX_MODE_WRITE | MIDX_MODE_JOURNAL);
            n = 0;
            state.ResumeTiming();
        }
    }
    MIDX_Close(&h);
}
BENCHMARK(BM_Put);

// The same bytes read and written at the same offsets with bare system
// calls: the block header read (a put must learn the slot count), then
// record, metadata word and header written. With read_header 0 only the
// writes (a stricter floor no stateless put can reach).
void PutFloor(benchmark::State &state, bool read_header) {
    std::string path = Dir() + "/putfloor.DIR";
    unlink(path.c_str());
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOATIME, 0600);
    std::mt19937 rng(2);
    char hdr[256] = {1}, table[16128] = {}, meta[8] = {};
    int n = 0;
    for (auto _ : state) {
        MIDX_REC r = MakeRec(n, rng);
        int64_t b = n / 2016, s = n % 2016, start = b * kBlock;
        if (read_header && s > 0) pread(fd, hdr, sizeof hdr, start);
        pwrite(fd, &r, sizeof r, start + 16384 + 296 * s);
        if (s == 0) pwrite(fd, table, sizeof table, start + 256);
        else pwrite(fd, meta, sizeof meta, start + 256 + 8 * s);
        pwrite(fd, hdr, sizeof hdr, start);
        if (++n == 20000) {
            state.PauseTiming();
            ftruncate(fd, 0);
            n = 0;
            state.ResumeTiming();
        }
    }
    close(fd);
}
void BM_PutFloor(benchmark::State &state) { PutFloor(state, true); }
void BM_PutWritesOnly(benchmark::State &state) { PutFloor(state, false); }
BENCHMARK(BM_PutWritesOnly);
BENCHMARK(BM_PutFloor);

// ---- one page of 20 ----------------------------------------------------------------

struct PageArgs {
    int sort, page;
    const std::string &path;
    explicit PageArgs(const benchmark::State &state)
        : sort(int(state.range(0))), page(state.range(1) ? kBig / 20 : 1), path(Index(state.range(2))) {}
};

void BM_Page(benchmark::State &state) {
    const PageArgs a(state);
    MIDX_HANDLE h;
    MIDX_Open(&h, a.path.c_str(), 0);
    for (auto _ : state) {
        MIDX_REC *list = nullptr;
        int count = 0, pages = 0, total = 0;
        if (MIDX_RecListGetByPage(&h, a.page, 20, a.sort, &list, &count, &pages, &total) != 20)
            state.SkipWithError("page");
        benchmark::DoNotOptimize(list);
        free(list);
    }
    MIDX_Close(&h);
}
BENCHMARK(BM_Page)
    ->ArgsProduct({{1, 2, 0}, {0, 1}, {0, 1}})
    ->ArgNames({"sort", "last", "dated"})
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// Every block's header and metadata read (16 KiB each) and every slot's
// metadata taken into a table of entries (index, flags, date): what any
// query must know of every slot. The table is sized once, outside the timing.
void ReadMeta(int fd, std::vector<char> &area, std::vector<MIDX_ENTRY> &e) {
    e.resize(kBig);
    for (int64_t b = 0; b * 2016 < kBig; ++b) {
        pread(fd, area.data(), 16384, b * kBlock);
        const int slots = int(std::min<int64_t>(2016, kBig - b * 2016));
        for (int s = 0; s < slots; ++s) {
            uint32_t w[2];
            memcpy(w, area.data() + 256 + 8 * s, 8);
            e[b * 2016 + s] = MIDX_ENTRY{int32_t(b * 2016 + s), w[0], int32_t(w[1])};
        }
    }
    benchmark::DoNotOptimize(e.data());
}

int64_t RecOffset(int64_t idx) { return idx / 2016 * kBlock + 16384 + 296 * (idx % 2016); }

// The read-only floor: ReadMeta, then the page's 20 records (found once,
// outside the timing), each with its own read. Nothing is sorted or selected.
void BM_PageFloor(benchmark::State &state) {
    const PageArgs a(state);
    std::vector<int32_t> idx;
    {
        MIDX_HANDLE h;
        MIDX_Open(&h, a.path.c_str(), 0);
        MIDX_REC *list = nullptr;
        int count = 0, pages = 0, total = 0;
        MIDX_RecListGetByPage(&h, a.page, 20, a.sort, &list, &count, &pages, &total);
        for (int i = 0; i < count; ++i) idx.push_back(list[i].index);
        free(list);
        MIDX_Close(&h);
    }
    int fd = open(a.path.c_str(), O_RDONLY | O_NOATIME);
    std::vector<char> area(16384);
    std::vector<MIDX_ENTRY> e;
    for (auto _ : state) {
        ReadMeta(fd, area, e);
        MIDX_REC recs[20];
        for (size_t i = 0; i < idx.size(); ++i) pread(fd, &recs[i], 296, RecOffset(idx[i]));
        benchmark::DoNotOptimize(recs);
    }
    close(fd);
}
BENCHMARK(BM_PageFloor)
    ->ArgsProduct({{1, 2, 0}, {0, 1}, {0, 1}})
    ->ArgNames({"sort", "last", "dated"})
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// ---- one page of 20 by sender and by subject -----------------------------------------

// 100,000 records in the delivery layout with their keys written: 5,000
// senders of varied local parts and subjects of 2,000 threads, a quarter of
// them replies or forwards.
const std::string &KeyedIndex() {
    static std::string path = [] {
        std::string p = Dir() + "/keyed.DIR";
        std::mt19937 rng(3);
        std::vector<MIDX_REC> recs;
        const char *prefix[] = {"", "", "", "Re: ", "Fwd: ", "[team] "};
        for (int i = 0; i < kBig; ++i) {
            MIDX_REC r = MakeRec(i, rng);
            memset(r.data, 0, sizeof r.data);
            memcpy(r.data, "TWD1", 4);
            snprintf(reinterpret_cast<char *>(r.data + 8), 96, "\"User %u\" <User.%u@example.org>", unsigned(rng() % 5000),
                     unsigned(rng() % 5000));
            snprintf(reinterpret_cast<char *>(r.data + 104), 112, "%sThread number %u about things",
                     prefix[rng() % 6], unsigned(rng() % 2000));
            MIDX_SortKeysSet(&r);
            recs.push_back(r);
        }
        MIDX_HANDLE h;
        MIDX_Open(&h, p.c_str(), MIDX_MODE_WRITE);
        MIDX_Recreate(&h, recs.data(), kBig);
        MIDX_Close(&h);
        return p;
    }();
    return path;
}

void BM_KeyPage(benchmark::State &state) {
    const int key = int(state.range(0));
    const int from = state.range(1) ? kBig - 20 : 0;
    MIDX_HANDLE h;
    MIDX_Open(&h, KeyedIndex().c_str(), 0);
    for (auto _ : state) {
        MIDX_REC *list = nullptr;
        int count = 0, total = 0;
        if (MIDX_RecListGetByKey(&h, key, from, from + 19, &list, &count, &total) != 20) state.SkipWithError("page");
        benchmark::DoNotOptimize(list);
        free(list);
    }
    MIDX_Close(&h);
}
BENCHMARK(BM_KeyPage)
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->ArgNames({"key", "last"})
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// The read-only floor: every block's header and metadata and all its records
// read (one read each), every live record's 16 key bytes taken into a table
// with its slot, then the page's 20 records (found once, outside the timing).
void BM_KeyPageFloor(benchmark::State &state) {
    const int key = int(state.range(0));
    const int from = state.range(1) ? kBig - 20 : 0;
    std::vector<int32_t> idx;
    {
        MIDX_HANDLE h;
        MIDX_Open(&h, KeyedIndex().c_str(), 0);
        MIDX_REC *list = nullptr;
        int count = 0, total = 0;
        MIDX_RecListGetByKey(&h, key, from, from + 19, &list, &count, &total);
        for (int i = 0; i < count; ++i) idx.push_back(list[i].index);
        free(list);
        MIDX_Close(&h);
    }
    struct KeyEntry {
        char key[16];
        int32_t slot;
    };
    int fd = open(KeyedIndex().c_str(), O_RDONLY | O_NOATIME);
    std::vector<char> area(16384), raw(2016 * 296);
    std::vector<KeyEntry> e(kBig);
    const size_t key_at = key == 1 ? 256 : 272;
    for (auto _ : state) {
        for (int64_t b = 0; b * 2016 < kBig; ++b) {
            pread(fd, area.data(), 16384, b * kBlock);
            const int slots = int(std::min<int64_t>(2016, kBig - b * 2016));
            pread(fd, raw.data(), size_t(slots) * 296, b * kBlock + 16384);
            for (int s = 0; s < slots; ++s) {
                KeyEntry &k = e[b * 2016 + s];
                memcpy(k.key, raw.data() + 296 * s + key_at, 16);
                k.slot = int32_t(b * 2016 + s);
            }
        }
        benchmark::DoNotOptimize(e.data());
        MIDX_REC recs[20];
        for (size_t i = 0; i < idx.size(); ++i) pread(fd, &recs[i], 296, RecOffset(idx[i]));
        benchmark::DoNotOptimize(recs);
    }
    close(fd);
}
BENCHMARK(BM_KeyPageFloor)
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->ArgNames({"key", "last"})
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// ---- whole folder sorted by date ---------------------------------------------------

void BM_FullSortByDate(benchmark::State &state) {
    MIDX_HANDLE h;
    MIDX_Open(&h, BigIndex().c_str(), 0);
    for (auto _ : state) {
        MIDX_REC *list = nullptr;
        int count = 0, total = 0;
        if (MIDX_RecListGetByRange(&h, 0, kBig - 1, 1, 0, &list, &count, &total) != kBig) state.SkipWithError("full");
        benchmark::DoNotOptimize(list);
        free(list);
    }
    MIDX_Close(&h);
}
BENCHMARK(BM_FullSortByDate)->Unit(benchmark::kMillisecond);

// ReadMeta, then every block's records in one read each, copied to their places in the result (the order found once, outside
// the timing).
void BM_FullSortByDateFloor(benchmark::State &state) {
    std::vector<int32_t> pos(kBig);
    {
        MIDX_HANDLE h;
        MIDX_Open(&h, BigIndex().c_str(), 0);
        MIDX_REC *list = nullptr;
        int count = 0, total = 0;
        MIDX_RecListGetByRange(&h, 0, kBig - 1, 1, 0, &list, &count, &total);
        for (int i = 0; i < count; ++i) pos[list[i].index] = i;
        free(list);
        MIDX_Close(&h);
    }
    int fd = open(BigIndex().c_str(), O_RDONLY | O_NOATIME);
    std::vector<char> area(16384), raw(2016 * 296);
    std::vector<MIDX_ENTRY> e;
    for (auto _ : state) {
        ReadMeta(fd, area, e);
        MIDX_REC *out = static_cast<MIDX_REC *>(malloc(sizeof(MIDX_REC) * kBig));
        for (int64_t b = 0; b * 2016 < kBig; ++b) {
            int slots = std::min<int64_t>(2016, kBig - b * 2016);
            pread(fd, raw.data(), size_t(slots) * 296, b * kBlock + 16384);
            for (int s = 0; s < slots; ++s) memcpy(&out[pos[b * 2016 + s]], raw.data() + 296 * s, 296);
        }
        benchmark::DoNotOptimize(out);
        free(out);
    }
    close(fd);
}
BENCHMARK(BM_FullSortByDateFloor)->Unit(benchmark::kMillisecond);

// ---- rebuild -------------------------------------------------------------------------

std::vector<MIDX_REC> &BigRecords() {
    static std::vector<MIDX_REC> recs = [] {
        MIDX_HANDLE h;
        MIDX_Open(&h, BigIndex().c_str(), 0);
        MIDX_REC *list = nullptr;
        int n = 0;
        MIDX_RecListGet(&h, &list, &n, nullptr);
        MIDX_Close(&h);
        std::vector<MIDX_REC> v(list, list + n);
        free(list);
        return v;
    }();
    return recs;
}

void BM_Recreate(benchmark::State &state) {
    std::string path = Dir() + "/rebuild.DIR";
    std::vector<MIDX_REC> &recs = BigRecords();
    MIDX_HANDLE h;
    MIDX_Open(&h, path.c_str(), MIDX_MODE_WRITE);
    for (auto _ : state)
        if (MIDX_Recreate(&h, recs.data(), int(recs.size())) != 0) state.SkipWithError("recreate");
    MIDX_Close(&h);
}
BENCHMARK(BM_Recreate)->Unit(benchmark::kMillisecond);

// The same number of bytes written to a new file, fsynced and renamed.
void BM_RecreateFloor(benchmark::State &state) {
    std::string path = Dir() + "/rebuildfloor.DIR", temp = path + ".tmp";
    struct stat st;
    stat(BigIndex().c_str(), &st);
    std::vector<char> block(kBlock, 'x');
    for (auto _ : state) {
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (int64_t off = 0; off < st.st_size; off += kBlock)
            pwrite(fd, block.data(), size_t(std::min<int64_t>(kBlock, st.st_size - off)), off);
        fsync(fd);
        close(fd);
        rename(temp.c_str(), path.c_str());
    }
}
BENCHMARK(BM_RecreateFloor)->Unit(benchmark::kMillisecond);

// ---- the sorts on 100,000 entries by date ----------------------------------------------

int32_t NewestFirst(void *, void *, const void *a, const void *b) {
    int32_t x = static_cast<const MIDX_ENTRY *>(a)->date, y = static_cast<const MIDX_ENTRY *>(b)->date;
    return x < y ? 1 : x > y ? -1 : 0;
}

std::vector<MIDX_ENTRY> Entries() {
    std::vector<MIDX_ENTRY> e;
    e.reserve(kBig);
    int fd = open(BigIndex().c_str(), O_RDONLY | O_NOATIME);
    std::vector<char> area(16384);
    for (int64_t b = 0; b * 2016 < kBig; ++b) {
        pread(fd, area.data(), 16384, b * kBlock);
        int slots = std::min<int64_t>(2016, kBig - b * 2016);
        for (int s = 0; s < slots; ++s) {
            uint32_t w[2];
            memcpy(w, area.data() + 256 + 8 * s, 8);
            e.push_back(MIDX_ENTRY{int32_t(b * 2016 + s), w[0], int32_t(w[1])});
        }
    }
    close(fd);
    return e;
}

void BM_SortMergesort(benchmark::State &state) {
    const std::vector<MIDX_ENTRY> base = Entries();
    for (auto _ : state) {
        std::vector<MIDX_ENTRY> e = base;
        idx_mergesort(e.data(), e.size(), sizeof(MIDX_ENTRY), nullptr, nullptr, NewestFirst);
        benchmark::DoNotOptimize(e.data());
    }
}
BENCHMARK(BM_SortMergesort)->Unit(benchmark::kMillisecond);

void BM_SortQsort(benchmark::State &state) {
    const std::vector<MIDX_ENTRY> base = Entries();
    for (auto _ : state) {
        std::vector<MIDX_ENTRY> e = base;
        idx_qsort(e.data(), e.size(), sizeof(MIDX_ENTRY), nullptr, nullptr, NewestFirst);
        benchmark::DoNotOptimize(e.data());
    }
}
BENCHMARK(BM_SortQsort)->Unit(benchmark::kMillisecond);

void BM_SortStdSort(benchmark::State &state) {
    const std::vector<MIDX_ENTRY> base = Entries();
    for (auto _ : state) {
        std::vector<MIDX_ENTRY> e = base;
        std::sort(e.begin(), e.end(), [](const MIDX_ENTRY &a, const MIDX_ENTRY &b) { return a.date > b.date; });
        benchmark::DoNotOptimize(e.data());
    }
}
BENCHMARK(BM_SortStdSort)->Unit(benchmark::kMillisecond);

int RemoveEntry(const char *p, const struct stat *, int, struct FTW *) { return remove(p); }

}  // namespace

int main(int argc, char **argv) {
    // Pages and their floors take turns (three repetitions each, in random
    // order), so that the machine's background load weighs on both alike.
    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (std::none_of(argv + 1, argv + argc, [](const char *a) { return strstr(a, "random_interleaving"); }))
        args.insert(args.begin() + 1, interleave);
    argc = int(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchfloor::RatioReporter report;
    report.Target("BM_Page/", 1.5);
    report.Target("BM_KeyPage/", 1.5);
    // Mail delivered in date order must not make the newest-first pages dearer.
    for (const char *last : {"0", "1"})
        report.Pair(std::string("BM_Page/sort:1/last:") + last + "/dated:1",
                    std::string("BM_Page/sort:1/last:") + last + "/dated:0", 1.2);
    report.Pair("BM_SortMergesort", "BM_SortStdSort");
    report.Pair("BM_SortQsort", "BM_SortStdSort");
    benchmark::RunSpecifiedBenchmarks(&report);
    benchmark::Shutdown();
    nftw(Dir().c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);  // the scratch files are large
    return 0;
}
