// Folder changes from several processes at once and killed part-way: the
// table stays well formed (checker F1-F4, every x-name with its index),
// every parent names a folder and no parent walk loops; eight processes
// adding and deleting folders lose and double none. More rounds:
// TW_FOLDER_STRESS_ROUNDS, TW_SOAK_SECONDS or TW_SOAK_ROUNDS; more
// operations: TW_SOAK_OPS (scripts/soak).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <csignal>
#include <random>

#include "child.h"
#include "crash_points.h"
#include "folder_ops_fixture.h"
#include "soak.h"

namespace foldertest {
namespace {

using OpsStress = FolderOpsTest;

int Rounds(int fallback) {
    const char *env = getenv("TW_FOLDER_STRESS_ROUNDS");
    return env ? atoi(env) : fallback;
}

TEST_F(OpsStress, EightParallelAddsGiveEightFolders) {
    twtest::Pipe go;
    std::vector<twtest::Child> kids;
    for (int i = 0; i < 8; ++i)
        kids.emplace_back([&go, i] {
            go.Receive();
            std::string title = "F" + std::to_string(i);
            return ML_folder_add(kUser, "", title.c_str(), 0) == 1 ? 0 : 1;
        });
    go.Release(8);
    for (auto &k : kids) EXPECT_EQ(k.Wait(), 0);
    auto recs = Stored();
    ASSERT_EQ(recs.size(), 13u);
    std::set<std::string> names;
    for (size_t i = 5; i < recs.size(); ++i) names.insert(recs[i].xdir);
    EXPECT_EQ(names.size(), 8u);
    EXPECT_EQ(recs[0].next_xindex, 9u);
    EXPECT_EQ(twtest::FolderTableProblems(Home()), "");
}

// Operation i of a process adds its folder i and deletes its folder i - 2,
// so each process ends with its last two. Afterwards the table holds
// exactly those, once each, and only their index files are left.
TEST_F(OpsStress, EightProcessesAddingAndDeletingLoseNothing) {
    constexpr int kProcs = 8;
    const int ops = twtest::StressOps(25);
    auto title = [](int p, int i) { return "P" + std::to_string(p) + "-" + std::to_string(i); };
    auto worker = [&title, ops](int p) {
        int bad = 0;
        for (int i = 0; i < ops; ++i) {
            if (ML_folder_add(kUser, "", title(p, i).c_str(), 0) != 1) bad |= 1;
            if (i < 2) continue;
            char *x = folder_find(kUser, nullptr, title(p, i - 2).c_str());
            if (!x || folder_del(kUser, x) != 1) bad |= 2;
        }
        return bad;
    };
    for (int status : twtest::RunTogether(kProcs, worker)) EXPECT_EQ(status, 0) << "a call failed (bits: add, delete)";

    std::map<std::string, int> seen;
    std::set<std::string> indexes;
    auto recs = Stored();
    for (size_t i = 5; i < recs.size(); ++i) {
        ++seen[recs[i].title];
        indexes.insert(recs[i].xdir + ".DIR");
    }
    long lost = 0, doubled = 0;
    for (int p = 0; p < kProcs; ++p)
        for (int i = std::max(0, ops - 2); i < ops; ++i) {
            int n = seen[title(p, i)];
            seen.erase(title(p, i));
            EXPECT_EQ(n, 1) << title(p, i);
            lost += n == 0;
            doubled += n > 1 ? n - 1 : 0;
        }
    for (const auto &[t, n] : seen) ADD_FAILURE() << "deleted folder " << t << " still there " << n << " times";
    doubled += long(seen.size());
    EXPECT_EQ(twtest::FolderTableProblems(Home()), "");
    for (const auto &[rel, file] : twtest::ReadTree(Home())) {
        bool user_index = rel.size() > 4 && rel.compare(rel.size() - 4, 4, ".DIR") == 0 && rel.compare(0, 2, "@.") == 0 &&
                          isdigit(static_cast<unsigned char>(rel[2]));
        if (user_index) {
            EXPECT_TRUE(indexes.count(rel)) << "index of a deleted folder left: " << rel;
        }
    }
    twtest::ReportStress("folders", kProcs, ops, lost, doubled);
}

// Eight processes renaming eight folders to one title at once: one wins,
// the others are told the title is taken, and the table holds the title
// once. The check and the change are made on one locked read.
TEST_F(OpsStress, EightRenamesToOneTitleHaveOneWinner) {
    std::vector<std::string> xnames;
    for (int i = 0; i < 8; ++i) {
        xnames.push_back(Add("", ("R" + std::to_string(i)).c_str()));
        ASSERT_FALSE(xnames.back().empty());
    }
    for (int round = 0; round < Rounds(4); ++round) {
        const std::string title = "Same" + std::to_string(round);
        const std::vector<int> status = twtest::RunTogether(8, [&](int p) {
            const int rc = ML_folder_update_title(kUser, xnames[size_t(p)].c_str(), title.c_str(), 0);
            return rc == 1 ? 0 : rc == -2 ? 1 : 2;
        });
        EXPECT_EQ(std::count(status.begin(), status.end(), 0), 1) << "round " << round;
        EXPECT_EQ(std::count(status.begin(), status.end(), 1), 7) << "round " << round;
        int holding = 0;
        for (const auto &e : Stored()) holding += e.title == title;
        EXPECT_EQ(holding, 1) << "round " << round;
    }
    EXPECT_EQ(twtest::FolderTableProblems(Home()), "");
}

TEST_F(OpsStress, AUnderBRacingBUnderAHasOneWinner) {
    ASSERT_EQ(Add("", "A"), "@.01");
    ASSERT_EQ(Add("", "B"), "@.02");
    for (int round = 0; round < Rounds(6); ++round) {
        twtest::Pipe go;
        twtest::Child ab([&go] {
            go.Receive();
            return folder_move(kUser, "@.02", "@.01");
        });
        twtest::Child ba([&go] {
            go.Receive();
            return folder_move(kUser, "@.01", "@.02");
        });
        go.Release(2);
        int a = ab.Wait(), b = ba.Wait();
        EXPECT_EQ(a + b, 1) << "round " << round << ": " << a << " " << b;
        EXPECT_EQ(TreeProblems(), "") << "round " << round;
        // Both back to the top level for the next round.
        folder_move(kUser, "", "@.01");
        folder_move(kUser, "", "@.02");
        ASSERT_EQ(ParentOf("@.01") + ParentOf("@.02"), "");
    }
}

// One worker: random adds, renames, moves, swaps, deletes and trips to the
// trash over a handful of folders, until killed.
int Worker(unsigned seed) {
    std::mt19937 rng(seed);
    for (int i = 0;; ++i) {
        int n = 0;
        FolderRecord *recs = folder_mem_load(kUser, &n);
        std::vector<std::string> names;
        for (int k = 5; k < n; ++k) names.emplace_back(recs[k].xdir);
        folder_mem_unload(recs);
        auto any = [&] { return names.empty() ? std::string("@.01") : names[rng() % names.size()]; };
        std::string title = "T" + std::to_string(rng() % 40);
        switch (rng() % 7) {
        case 0:
        case 1: ML_folder_add(kUser, rng() % 2 ? "" : any().c_str(), title.c_str(), 0); break;
        case 2: folder_update_title(kUser, any().c_str(), title.c_str()); break;
        case 3: folder_move(kUser, rng() % 3 ? any().c_str() : "", any().c_str()); break;
        case 4: rng() % 2 ? folder_swap_up(kUser, any().c_str()) : folder_swap_down(kUser, any().c_str()); break;
        case 5: folder_del(kUser, any().c_str()); break;
        default: folder_del_tree(kUser, any().c_str());
        }
    }
}

TEST_F(OpsStress, FolderLoopsKilledAtRandomLeaveAWellFormedTree) {
    std::mt19937 rng(11);
    twtest::SoakLoop loop("folders", Rounds(12));
    while (loop.Next()) {
        int round = loop.round();
        unsigned seed = rng();
        twtest::Child a([seed] { return Worker(seed); });
        twtest::Child b([seed] { return Worker(seed + 1); });
        usleep(20000 + rng() % 80000);
        a.Kill(SIGKILL);
        b.Kill(SIGKILL);
        EXPECT_EQ(twtest::FolderTableProblems(Home()), "") << "round " << round;
        EXPECT_EQ(TreeProblems(), "") << "round " << round;
        if (HasFailure()) break;
    }
}

TEST_F(OpsStress, AddAndMoveKilledTornOrFailedAtEveryWrite) {
    ASSERT_EQ(Add("", "A"), "@.01");
    ASSERT_EQ(Add("", "B"), "@.02");
    twtest::Tree start = twtest::ReadTree(Home());
    const std::string before = twtest::ReadFile(Table());
    struct Op {
        const char *what;
        std::function<int()> run;
    } ops[] = {
        {"add", [] { return ML_folder_add(kUser, "@.01", "New", 0) == 1 ? 0 : 1; }},
        {"move", [] { return folder_move(kUser, "@.02", "@.01") == 1 ? 0 : 1; }},
        {"swap", [] { return folder_swap_down(kUser, "@.01") == 1 ? 0 : 1; }},
        {"delete", [] { return folder_del(kUser, "@.02") == 1 ? 0 : 1; }},
    };
    for (const Op &op : ops) {
        twtest::RestoreTree(Home(), start);
        ASSERT_EQ(twtest::RunInChild(op.run), 0) << op.what;
        const std::string after = twtest::ReadFile(Table());
        twtest::ForEachWritePoint([&] { twtest::RestoreTree(Home(), start); }, op.run,
                                  [&](const twtest::CrashRun &run) {
                                      std::string now = twtest::ReadFile(Table());
                                      EXPECT_TRUE(now == before || now == after)
                                          << op.what << " " << twtest::KindName(run.kind) << " at " << run.point;
                                      EXPECT_EQ(twtest::FolderTableProblems(Home()), "")
                                          << op.what << " " << twtest::KindName(run.kind) << " at " << run.point;
                                  });
    }
}

// A delivery into a folder races its deletion. The deliverer holds the
// folder's index lock and then confirms the folder is still listed; the
// deletion holds the same lock from its emptiness check until the index
// is gone. So either the message is in a listed folder (and the deletion
// refused), or the deletion won and the deliverer knows it delivered
// nothing.
TEST_F(OpsStress, DeliveryRacingAFolderDeleteLosesNothing) {
    int delivered = 0, deleted = 0;
    // Each round leaves one folder behind; the folder limit is 300.
    for (int round = 0; round < std::min(Rounds(10), 250); ++round) {
        std::string x = Add("", ("R" + std::to_string(round)).c_str());
        ASSERT_FALSE(x.empty());
        twtest::Pipe go;
        twtest::Child deliver([&go, x] {
            go.Receive();
            MBX_HANDLE h;
            if (MBX_Open(&h, kUser, x.c_str(), MBX_FLAG_WRITE) != 0) return 3;
            FolderRecord *rec = folder_get(kUser, x.c_str());
            int rc = 2;  // refused: the folder is gone
            if (rec) {
                char id[32];
                rc = MBX_Deliver(&h, "mail", 4, "a@b", "s", 0, 1000, id) == 0 ? 0 : 4;
            }
            free(rec);
            MBX_Close(&h);
            return rc;
        });
        twtest::Child remove([&go, x] {
            go.Receive();
            usleep(static_cast<useconds_t>(x.back() % 3) * 300);
            return folder_del(kUser, x.c_str());
        });
        go.Release(2);
        int d = deliver.Wait(), r = remove.Wait();
        ASSERT_TRUE((d == 0 && r == 0) || (d == 2 && r == 1)) << "round " << round << ": " << d << " " << r;
        if (d == 0) {
            ++delivered;
            EXPECT_EQ(Count(x.c_str()), 1);
            EXPECT_EQ(ParentOf(x), "");
        } else {
            ++deleted;
            EXPECT_EQ(ParentOf(x), "?");
        }
    }
    EXPECT_EQ(twtest::FolderTableProblems(Home()), "");
    RecordProperty("delivered", delivered);
    RecordProperty("deleted", deleted);
}

}  // namespace
}  // namespace foldertest
