// Moves killed part-way: a process moving messages back and forth between
// two folders (and now and then repairing the folder table, adding a folder
// or deleting an empty one) is killed with
// SIGKILL at random moments, and a move of several messages is killed,
// torn or failed at every write it makes. After each, every message is
// live in at least one folder (only those of the call in flight, put and
// flushed but not yet deleted from the source, may be live in both), every
// message file exists, and once the next load has repaired it
// ".FOLDER" is well formed with unique x-names, each with its index.
// More rounds: scripts/crash-mailbox, or TW_SOAK_SECONDS or
// TW_SOAK_ROUNDS (scripts/soak).
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>
#include <random>
#include <unistd.h>

#include "crash_points.h"
#include "soak.h"
#include "folder_table_check.h"
#include "tarnwick_folders.h"
#include "mbx_fixture.h"

namespace {

constexpr int kMessages = 24;
const char *const kFolders[] = {"@", "@.work"};

class MbxCrashTest : public mbxtest::MbxTest {
protected:
    void SetUp() override {
        MbxTest::SetUp();
        twtest::WriteFile(root.path("etc/roduva.conf"), "MAIL_SYNC=0\n");
        root.WriteConf("MYHOSTNAME=mail.test\nMYDOMAIN=localdomain\nMAX_FOLDER=40\n");
        ASSERT_EQ(ReloadIni(), 1);
        ASSERT_EQ(default_folders_create(kUser), 0);
        MakeFolder("@.work");
        MBX_HANDLE h;
        Open(&h, "@");
        for (int i = 0; i < kMessages; ++i) Deliver(&h, "message " + std::to_string(i), i % 7 == 3 ? MIDX_FLAG_KEEP : 0);
        MIDX_REC *list = nullptr;
        int n = 0;
        ASSERT_EQ(MBX_IdxListGetAll(&h, nullptr, nullptr, nullptr, &list, &n), 0);
        for (int i = 0; i < n; ++i) files[std::string(list[i].name)] = MsgFile(list[i]);
        free(list);
        MBX_Close(&h);
        ASSERT_EQ(files.size(), size_t(kMessages));
    }

    // The invariants, after a writing open of each folder has repaired what
    // a killed writer left. Returns the names live in both folders.
    std::vector<std::string> Check(const std::string &where) {
        EXPECT_EQ(default_folders_create(kUser), 0) << where;
        EXPECT_EQ(twtest::FolderTableProblems(home), "") << where;
        for (const char *f : kFolders) {
            MBX_HANDLE h;
            EXPECT_EQ(MBX_Open(&h, kUser, f, MBX_FLAG_WRITE), 0) << where;
            MIDX_INFO info;
            EXPECT_EQ(MIDX_Verify(&h.idx), 0) << where << " " << f;
            EXPECT_EQ(MBX_InfoGet(&h, &info), 0);
            MBX_Close(&h);
        }
        std::set<std::string> a = Names("@"), b = Names("@.work");
        std::vector<std::string> in_both;
        for (auto &[name, file] : files) {
            bool in_a = a.count(name), in_b = b.count(name);
            EXPECT_TRUE(in_a || in_b) << where << ": lost " << name;
            EXPECT_TRUE(twtest::Exists(file)) << where << ": file of " << name;
            if (in_a && in_b) in_both.push_back(name);
        }
        EXPECT_EQ(a.size() + b.size(), files.size() + in_both.size()) << where << ": unknown records";
        return in_both;
    }

    // Recovery of those in flight: their copies in "@.work" go (index only).
    void DropCopies(const std::vector<std::string> &names) {
        MBX_HANDLE h;
        Open(&h, "@.work");
        MIDX_REC *list = nullptr;
        int n = 0;
        ASSERT_EQ(MBX_IdxListGetAll(&h, nullptr, nullptr, nullptr, &list, &n), 0);
        for (int i = 0; i < n; ++i)
            if (std::find(names.begin(), names.end(), list[i].name) != names.end()) {
                EXPECT_EQ(MBX_IdxDel(&h, MBX_MsgIDGen(&list[i], nullptr, 0)), 0);
            }
        free(list);
        MBX_Close(&h);
    }

    std::map<std::string, std::string> files;  // name -> message file
};

// Puts a folder table that needs repair in place (whole, by rename) and
// lets the library repair it.
void RepairFolderTable(const std::string &home) {
    std::string tmp = home + "/.FOLDER.test";
    twtest::WriteFile(tmp, twtest::OutOfOrderFolderTable(), 0600);
    rename(tmp.c_str(), (home + "/.FOLDER").c_str());
    default_folders_create("ann");
}

// Adds a folder or deletes an empty user folder, by turns at random.
void ChangeFolders(std::mt19937 &rng) {
    if (rng() % 2) {
        std::string title = "F" + std::to_string(rng() % 30);
        folder_add("ann", "", title.c_str());
        return;
    }
    int n = 0;
    FolderRecord *recs = folder_mem_load("ann", &n);
    std::string victim = n > 5 ? recs[5 + rng() % (n - 5)].xdir : "";
    folder_mem_unload(recs);
    if (!victim.empty()) folder_del("ann", victim.c_str());
}

// One worker: moves one, several or all messages, in either direction;
// every fourth step or so repairs the folder table, and as often adds or
// deletes a folder. With die_at > 0 the I/O
// seam kills it at that write.
int Worker(unsigned seed, long die_at, const std::string &home) {
    std::mt19937 rng(seed);
    if (die_at > 0) tw::fault::Set(die_at, tw::fault::kKill);
    for (;;) {
        if (rng() % 4 == 0) RepairFolderTable(home);
        if (rng() % 4 == 0) ChangeFolders(rng);
        int from = rng() % 2;
        MBX_HANDLE h;
        if (MBX_Open(&h, "ann", kFolders[from], MBX_FLAG_WRITE) != 0) return 1;
        const char *to = kFolders[1 - from];
        MIDX_REC *list = nullptr;
        int n = 0;
        MBX_IdxListGetAll(&h, nullptr, nullptr, nullptr, &list, &n);
        if (n > 0) {
            switch (rng() % 3) {
            case 0: MBX_MsgMove(&h, MBX_MsgIDGen(&list[rng() % n], nullptr, 0), to); break;
            case 1: {
                char ids[8][32] = {};
                int k = 0;
                for (; k < 8 && k < n; ++k) MBX_MsgIDGen(&list[rng() % n], ids[k], 32);
                int moved;
                MBX_MsgsMove(&h, ids, k, to, &moved);
                break;
            }
            default: MBX_MsgMoveAll(&h, to);
            }
        }
        free(list);
        MBX_Close(&h);
    }
}

TEST_F(MbxCrashTest, MovesKilledAtRandomMomentsLoseNothing) {
    const char *env = getenv("TW_MBX_CRASH_ROUNDS");
    const int rounds = env ? atoi(env) : 30;
    std::mt19937 rng(env && getenv("TW_MBX_CRASH_SEED") ? unsigned(atoi(getenv("TW_MBX_CRASH_SEED"))) : 7);
    twtest::SoakLoop loop("moves", rounds);
    while (loop.Next()) {
        int r = loop.round();
        // Odd rounds die at a random write (always inside a move), even
        // rounds by SIGKILL at a random moment.
        unsigned seed = rng();
        long die_at = r % 2 ? long(1 + rng() % 400) : 0;
        twtest::Child worker([&, seed, die_at] { return Worker(seed, die_at, home); });
        if (die_at) {
            EXPECT_EQ(worker.Wait(), twtest::kKilledStatus) << "round " << r;
        } else {
            usleep(1000 + rng() % 30000);
            EXPECT_EQ(worker.Kill(SIGKILL), twtest::kKilledStatus) << "round " << r;
        }
        DropCopies(Check("round " + std::to_string(r)));
        if (HasFailure()) break;
    }
}

TEST_F(MbxCrashTest, MoveOfSeveralKilledTornOrFailedAtEveryWrite) {
    std::string ids_text;
    MIDX_REC *list = nullptr;
    int n = 0;
    ASSERT_EQ(MBX_IdxLoad(kUser, "@", &list, &n), 0);
    char ids[4][32] = {};
    for (int i = 0; i < 4; ++i) MBX_MsgIDGen(&list[i * 5], ids[i], 32);
    free(list);
    twtest::Tree start = twtest::ReadTree(home);
    long points = twtest::ForEachWritePoint(
        [&] { twtest::RestoreTree(home, start); },
        [&] {
            MBX_HANDLE h;
            if (MBX_Open(&h, kUser, "@", MBX_FLAG_WRITE) != 0) return 100;
            int moved = 0;
            int rc = MBX_MsgsMove(&h, ids, 4, "@.work", &moved);
            MBX_Close(&h);
            return rc == 0 && moved == 3 ? 0 : 101;  // the fourth is protected
        },
        [&](const twtest::CrashRun &run) {
            std::string at = std::string(twtest::KindName(run.kind)) + " at " + std::to_string(run.point);
            // Live in both folders: only messages of this call, and none
            // once the call has reported success.
            for (const std::string &name : Check(at)) {
                bool of_call = false;
                for (const char *id : {ids[0], ids[1], ids[2], ids[3]}) of_call = of_call || strstr(id, name.c_str());
                EXPECT_TRUE(of_call) << at << ": " << name << " live in both, not moved by this call";
                EXPECT_NE(run.status, 0) << at << ": " << name << " live in both after a move reported done";
            }
        });
    EXPECT_GE(points, 12);  // at least a put and a delete for each of four
}

}  // namespace
