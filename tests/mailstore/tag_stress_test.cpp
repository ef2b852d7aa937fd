// Eight processes changing one user's labels and marks at once: each has a
// label of its own that marks its own resources, unmarks every third one
// again, and makes and removes a passing label now and then. Afterwards
// the files themselves must show each change exactly once: every label
// kept once with a unique ID, every removed one gone, each label marking
// exactly the resources its process left marked. More operations per
// process: TW_SOAK_OPS (scripts/soak).
#include <map>
#include <set>
#include <string>

#include "soak.h"
#include "tag_test_util.h"

namespace {

std::string Res(int p, int i) { return "@\tp" + std::to_string(p) + "m" + std::to_string(i); }
// Resource i stays marked unless op i + 1 unmarked it.
bool Unmarked(int i, int ops) { return i + 1 < ops && (i + 1) % 3 == 2; }
std::string Passing(int p, int i) { return "pass " + std::to_string(p) + "/" + std::to_string(i); }

class TagStressTest : public tagtest::TagTest {
protected:
    static int Worker(int p, int ops);
};

int TagStressTest::Worker(int p, int ops) {
    uint32_t own = 0, passing = 0;
    if (MLBL_Create(kUser, &own, Label(("own " + std::to_string(p)).c_str())) != 0) return 1;
    int bad = 0;
    for (int i = 0; i < ops; ++i) {
        if (MRES_Mark(kUser, own, 1, Res(p, i).c_str()) != 0) bad |= 2;
        if (i % 3 == 2 && MRES_Unmark(kUser, own, 1, Res(p, i - 1).c_str()) != 0) bad |= 4;
        if (i % 10 == 0) {
            if (passing && MLBL_Remove(kUser, passing) != 0) bad |= 8;
            if (MLBL_Create(kUser, &passing, Label(Passing(p, i).c_str())) != 0) bad |= 16;
        }
    }
    return bad;
}

TEST_F(TagStressTest, EightProcessesMarkingLoseAndDoubleNothing) {
    constexpr int kProcs = 8;
    const int ops = twtest::StressOps(40);
    twtest::Pipe go;
    std::vector<twtest::Child> kids;
    for (int p = 0; p < kProcs; ++p)
        kids.emplace_back([&go, p, ops] {
            go.Receive();
            return Worker(p, ops);
        });
    go.Release(kProcs);
    for (twtest::Child &kid : kids) EXPECT_EQ(kid.Wait(), 0) << "a call failed (bits: create, mark, unmark, remove)";

    // Labels: one own and the last passing one per process, IDs unique.
    MTAG_LABEL *list = nullptr;
    int n = 0;
    ASSERT_EQ(MLBL_List(kUser, &list, &n), 0);
    std::map<std::string, uint32_t> ids;
    long lost = 0, doubled = 0;
    std::set<uint32_t> unique;
    for (int i = 0; i < n; ++i) {
        if (!ids.emplace(list[i].name, list[i].id).second) {
            ADD_FAILURE() << "label " << list[i].name << " twice";
            ++doubled;
        }
        EXPECT_TRUE(unique.insert(list[i].id).second) << "ID " << list[i].id << " twice";
    }
    free(list);
    for (int p = 0; p < kProcs; ++p) {
        std::string own = "own " + std::to_string(p), last = Passing(p, (ops - 1) / 10 * 10);
        for (const std::string &name : {own, last}) {
            EXPECT_EQ(ids.count(name), 1u) << "lost label " << name;
            lost += !ids.count(name);
        }
        if (!ids.count(own)) continue;
        std::set<std::string> want;
        for (int i = 0; i < ops; ++i)
            if (!Unmarked(i, ops)) want.insert(Res(p, i));
        MTAG_MAP *marks = nullptr;
        int m = 0;
        ASSERT_EQ(MRES_View(kUser, ids[own], &marks, &m), 0);
        std::map<std::string, int> got;
        for (int i = 0; i < m; ++i) ++got[marks[i].res];
        free(marks);
        for (const std::string &r : want) {
            EXPECT_EQ(got[r], 1) << own << " marks " << r;
            lost += got[r] == 0;
            doubled += got[r] > 1 ? got[r] - 1 : 0;
            got.erase(r);
        }
        for (const auto &[r, k] : got) ADD_FAILURE() << own << " still marks " << r << " (" << k << ")";
        doubled += long(got.size());
        ids.erase(own);
        ids.erase(last);
    }
    for (const auto &[name, id] : ids) ADD_FAILURE() << "removed label " << name << " still there";
    doubled += long(ids.size());
    twtest::ReportStress("tags", kProcs, ops, lost, doubled);
}

}  // namespace
