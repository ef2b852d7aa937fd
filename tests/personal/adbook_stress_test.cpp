// Eight processes adding entries to one address book at once: each writes
// an entry file and appends its index record. Afterwards the book itself
// must show each addition exactly once: one index record per entry, each
// naming an entry file that reads back with the entry's own name. More
// operations per process: TW_SOAK_OPS (scripts/soak).
#include <map>

#include "child.h"
#include "personal_fixture.h"
#include "soak.h"

namespace {

class AdbookStressTest : public twtest::PersonalTest {};

std::string Id(int p, int i) { return "p" + std::to_string(p) + "e" + std::to_string(i); }

TEST_F(AdbookStressTest, EightProcessesAddingLoseAndDoubleNothing) {
    ADB_CATEGORY *cats = nullptr;
    ADB_load_category(kUser, 0, &cats);  // the category file exists before the race
    free(cats);
    constexpr int kProcs = 8;
    const int ops = twtest::StressOps(50);
    twtest::Pipe go;
    std::vector<twtest::Child> kids;
    for (int p = 0; p < kProcs; ++p)
        kids.emplace_back([&go, p, ops] {
            go.Receive();
            int bad = 0;
            for (int i = 0; i < ops; ++i) {
                std::string id = Id(p, i);
                ADB_ENTRY e;
                clear_entry(&e);
                snprintf(e.UFNAME, sizeof e.UFNAME, "Name %s", id.c_str());
                snprintf(e.UEMAIL, sizeof e.UEMAIL, "%s@example.org", id.c_str());
                if (ADB_write_adbook(kUser, 0, id.c_str(), &e) != 1) bad |= 1;
                ADB_INDEX rec{};
                snprintf(rec.id, sizeof rec.id, "%s", id.c_str());
                snprintf(rec.name, sizeof rec.name, "Name %s", id.c_str());
                snprintf(rec.email, sizeof rec.email, "%s@example.org", id.c_str());
                if (ADB_AdBookAdd(kUser, 0, &rec) != 0) bad |= 2;
            }
            return bad;
        });
    go.Release(kProcs);
    for (twtest::Child &kid : kids) EXPECT_EQ(kid.Wait(), 0) << "a call failed (bits: entry, index)";

    ADB_INDEX *recs = nullptr;
    int n = ADB_load_address(kUser, 0, &recs);
    std::map<std::string, int> seen;
    for (int i = 0; i < n; ++i) {
        ++seen[recs[i].id];
        EXPECT_EQ(std::string(recs[i].name), std::string("Name ") + recs[i].id) << "record " << i << " torn";
    }
    free(recs);
    long lost = 0, doubled = 0;
    for (int p = 0; p < kProcs; ++p)
        for (int i = 0; i < ops; ++i) {
            std::string id = Id(p, i);
            int k = seen[id];
            seen.erase(id);
            EXPECT_EQ(k, 1) << id;
            ADB_ENTRY e;
            bool entry = ADB_load_adbook(kUser, 0, id.c_str(), &e) == 0 && std::string(e.UFNAME) == "Name " + id;
            EXPECT_TRUE(entry) << "entry file of " << id;
            lost += k == 0 || !entry;
            doubled += k > 1 ? k - 1 : 0;
        }
    for (const auto &[id, k] : seen) ADD_FAILURE() << "record of no entry: " << id << " (" << k << ")";
    doubled += long(seen.size());
    twtest::ReportStress("address-book", kProcs, ops, lost, doubled);
}

}  // namespace
