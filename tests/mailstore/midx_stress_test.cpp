// Several writer processes (puts, deletes, an occasional rebuild) and
// lock-free reader processes on one index at once. At the end every
// acknowledged put is there once, every acknowledged delete is gone, and no
// reader crashed or saw a malformed record.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <random>
#include <sstream>

#include "midx_test_util.h"
#include "tw_test.h"

namespace {

using midxtest::Rec;

// Every name a writer creates starts with 'w'; a name with no terminator in its first 20 bytes, or
// a negative index, counts as malformed.
bool Sane(const MIDX_REC *list, int n) {
    for (int i = 0; i < n; ++i) {
        if (list[i].name[0] != 'w' || strnlen(list[i].name, 20) == 20) return false;
        if (list[i].index < 0) return false;
    }
    return true;
}

// The loop runs until stop is set and at least five rounds are done, so a reader still does work
// if the writers finish first; the codes 10..14 name the failed check.
int Reader(const std::string &path, volatile int *stop, unsigned seed) {
    std::mt19937 rng(seed);
    long rounds = 0;
    while (!*stop || rounds < 5) {
        MIDX_HANDLE h;
        // Opening fails until the first writer has created the file; the retry does not count as a
        // round.
        if (MIDX_Open(&h, path.c_str(), 0) != 0) continue;  // not created yet
        MIDX_REC *list = nullptr;
        int n = 0, total = 0;
        // The range is drawn with a low bound in 0..49 and a high bound in 50..99, and the third
        // argument is 0, 1 or 2.
        int rc = MIDX_RecListGetByRange(&h, int(rng() % 50), int(50 + rng() % 50), int(rng() % 3), 0, &list, &n,
                                        &total);
        if (rc > 0 && !Sane(list, n)) return 10;
        free(list);
        list = nullptr;
        if (MIDX_RecListGetByTime(&h, 0, 0, 0, &list, &n) > 0 && !Sane(list, n)) return 11;
        free(list);
        list = nullptr;
        if (MIDX_RecListGet(&h, &list, &n, nullptr) > 0) {
            if (!Sane(list, n)) return 12;
            MIDX_REC got;
            const MIDX_REC &pick = list[rng() % unsigned(n)];
            const char *id = MIDX_MsgIDGen(pick.index, pick.name);
            // A lookup that fails because a writer removed the record in between is allowed; only
            // a record found under the wrong name is an error.
            if (id && MIDX_RecGet(&h, id, &got) == 0 && strcmp(got.name, pick.name) != 0) return 13;
        }
        free(list);
        MIDX_INFO info;
        // A negative count is treated as a malformed header.
        if (MIDX_InfoGet(&h, &info, 0) == 0 && info.count < 0) return 14;
        MIDX_Close(&h);
        ++rounds;
    }
    return 0;
}

// Appends "P name" / "D name" to the writer's acknowledgement file.
int Writer(const std::string &path, const std::string &acks, int id, int iterations) {
    // The file is opened for appending, and each writer has its own file, so acknowledgement lines
    // are not interleaved.
    int log = ::open(acks.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> mine;
    // Seeding with the writer id makes each writer's sequence of choices repeatable.
    std::mt19937 rng{static_cast<unsigned>(id)};
    for (int i = 0; i < iterations; ++i) {
        MIDX_HANDLE h;
        // Every iteration opens and closes the index again, so reader handles always see other
        // processes' changes between operations.
        if (MIDX_Open(&h, path.c_str(), MIDX_MODE_WRITE | MIDX_MODE_JOURNAL) != 0) return 20;
        std::string line;
        // A delete takes one of this writer's own names and drops it from mine, so the same name
        // is never deleted twice.
        if (i % 4 == 3 && !mine.empty()) {
            size_t k = rng() % mine.size();
            if (MIDX_RecDel(&h, mine[k].c_str()) != 0) return 21;
            line = "D " + mine[k] + "\n";
            mine.erase(mine.begin() + long(k));
        } else if (id == 0 && i % 40 == 39) {
            MIDX_REC *list = nullptr;
            int n = 0;
            if (MIDX_RecListGet(&h, &list, &n, nullptr) < 0) return 22;
            // This path writes no acknowledgement line, so the final check relies on it keeping
            // every record's content.
            if (n > 0 && MIDX_Recreate(&h, list, n) != 0) return 23;
            free(list);
        } else {
            // The writer id and iteration number make every name unique across all writers.
            std::string name = "w" + std::to_string(id) + "x" + std::to_string(i);
            MIDX_REC r = Rec(name, int32_t(rng() % 1000), uint32_t(rng() & 0x190), 10);
            if (MIDX_RecPut(&h, &r) != 0) return 24;
            mine.push_back(name);  // looked up by name: rebuilds move records
            line = "P " + name + "\n";
        }
        MIDX_Close(&h);
        // The line is written only after MIDX_Close, so an acknowledgement always follows a
        // finished operation; a short write fails with code 25.
        if (!line.empty() && write(log, line.data(), line.size()) != ssize_t(line.size())) return 25;
    }
    close(log);
    return 0;
}

TEST(MidxStress, WritersAndLockFreeReaders) {
    twtest::TempRoot root;
    const std::string path = root.path("usr/stress.DIR");
    // The flag lives in a shared anonymous mapping so a value set here is seen by the child
    // processes.
    volatile int *stop = static_cast<int *>(
        mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(stop, MAP_FAILED);
    *stop = 0;
    const int kWriters = 4, kReaders = 2, kIterations = 800;
    std::vector<twtest::Child> writers, readers;
    for (int r = 0; r < kReaders; ++r) readers.emplace_back([&] { return Reader(path, stop, unsigned(100 + r)); });
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&] { return Writer(path, root.path("acks" + std::to_string(w)), w, kIterations); });
    // All writers are waited for before stop is set; readers then end after their current rounds.
    for (twtest::Child &writer : writers) EXPECT_EQ(writer.Wait(), 0) << "writer";
    *stop = 1;
    for (twtest::Child &reader : readers) EXPECT_EQ(reader.Wait(), 0) << "reader";

    // A name is only ever deleted after its put, so the last line read for it gives its final
    // state.
    std::map<std::string, int> expect;  // name -> 1 present, 0 deleted
    for (int w = 0; w < kWriters; ++w) {
        std::istringstream in(twtest::ReadFile(root.path("acks" + std::to_string(w))));
        std::string op, name;
        while (in >> op >> name) expect[name] = op == "P" ? 1 : 0;
    }
    MIDX_HANDLE h;
    ASSERT_EQ(MIDX_Open(&h, path.c_str(), MIDX_MODE_WRITE), 0);
    EXPECT_EQ(MIDX_Verify(&h), 0);
    MIDX_REC *list = nullptr;
    int n = 0;
    MIDX_INFO info;
    ASSERT_GE(MIDX_RecListGet(&h, &list, &n, &info), 0);
    std::map<std::string, int> seen;
    for (int i = 0; i < n; ++i) seen[list[i].name] += 1;
    free(list);
    MIDX_Close(&h);
    EXPECT_EQ(info.count, n);
    // The raw-byte checker answers an empty string when every invariant holds.
    EXPECT_EQ(midxtest::CheckInvariants(path), "");
    int puts = 0, dels = 0;
    for (auto &[name, present] : expect) {
        (present ? puts : dels) += 1;
        // An acknowledged put must appear exactly once and an acknowledged delete not at all.
        EXPECT_EQ(seen.count(name) ? seen[name] : 0, present) << name;
    }
    // Since every present name was counted as a put, equal sizes mean the index holds no name that
    // was never acknowledged.
    EXPECT_EQ(int(seen.size()), puts) << "no record without an acknowledged put";
    // Each writer deletes on every iteration with i % 4 == 3 once it owns a name, 200 of its 800.
    EXPECT_GT(dels, 50);
    munmap(const_cast<int *>(stop), sizeof(int));
}

}  // namespace
