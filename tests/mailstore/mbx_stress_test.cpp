// Concurrency: processes moving everything in opposite directions between
// two folders (each holds its source lock and wants the other's), and
// deliveries racing those moves; eight processes delivering into one inbox
// and moving their own messages on. Nobody may wait for ever, and when all
// have finished every message is in exactly one folder with its file.
// More operations per process in the last: TW_SOAK_OPS (scripts/soak).
#include <chrono>
#include <map>
#include <fcntl.h>
#include <unistd.h>

#include "mbx_fixture.h"
#include "soak.h"

namespace {

constexpr int kSeconds = 2;

class MbxStressTest : public mbxtest::MbxTest {
protected:
    void SetUp() override {
        MbxTest::SetUp();
        twtest::WriteFile(root.path("etc/roduva.conf"), "MAIL_SYNC=0\n");
        MakeFolder("@.work");
    }

    // Moves everything from one folder to the other until the time is up.
    // Exit status: the number of moves that went through (at most 99), or
    // 100 and more for a failure other than the bounded wait's -1.
    static int Mover(const char *from, const char *to, std::chrono::steady_clock::time_point end) {
        int ok = 0;
        while (std::chrono::steady_clock::now() < end) {
            MBX_HANDLE h;
            if (MBX_Open(&h, kUser, from, MBX_FLAG_WRITE) != 0) return 101;
            int rc = MBX_MsgMoveAll(&h, to);
            MBX_Close(&h);
            if (rc == 0) ++ok;
            else if (rc != -1) return 102;
            usleep(500);
        }
        return ok < 99 ? ok : 99;
    }

    // Every message exactly once, every file there; the total.
    size_t CheckAllOnce(const std::string &expected_names_file) {
        std::set<std::string> a = Names("@"), b = Names("@.work"), all = a;
        for (const std::string &n : b) {
            EXPECT_EQ(a.count(n), 0u) << "in both: " << n;
            all.insert(n);
        }
        std::string names = twtest::Exists(expected_names_file) ? twtest::ReadFile(expected_names_file) : "";
        size_t expected = 0;
        for (size_t pos = 0, nl; (nl = names.find('\n', pos)) != std::string::npos; pos = nl + 1, ++expected)
            EXPECT_EQ(all.count(names.substr(pos, nl - pos)), 1u) << "lost " << names.substr(pos, nl - pos);
        EXPECT_EQ(all.size(), expected);
        for (const char *f : {"@", "@.work"}) {
            MIDX_REC *list = nullptr;
            int n = 0;
            EXPECT_EQ(MBX_IdxLoad(kUser, f, &list, &n), 0);
            for (int i = 0; i < n; ++i) EXPECT_TRUE(twtest::Exists(MsgFile(list[i])));
            free(list);
        }
        return all.size();
    }

    std::string NamesFile() { return home + "/delivered"; }
};

// Appends the name of a delivered message to the list file.
void Record(const std::string &file, const char *msgid) {
    std::string line = std::string(strchr(msgid, '_') + 1) + "\n";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
        (void)!write(fd, line.data(), line.size());
        close(fd);
    }
}

TEST_F(MbxStressTest, OppositeMovesNeverDeadlockOrLoseMail) {
    MBX_HANDLE h;
    Open(&h, "@");
    for (int i = 0; i < 40; ++i) Record(NamesFile(), Deliver(&h, "m" + std::to_string(i)).c_str());
    MBX_Close(&h);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
    twtest::Child there([&] { return Mover("@", "@.work", end); });
    twtest::Child back([&] { return Mover("@.work", "@", end); });
    int a = there.Wait(), b = back.Wait();
    // Both movers end (no deadlock) and neither meets a failure other than
    // the bounded wait's -1. Each gives up after its bounded wait, so two
    // movers that keep meeting may both see every move give up in so short
    // a run: how many went through depends on the machine.
    EXPECT_LT(a, 100);
    EXPECT_LT(b, 100);
    EXPECT_EQ(CheckAllOnce(NamesFile()), 40u);
}

TEST_F(MbxStressTest, DeliveriesRacingMovesAreAllKept) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
    auto deliverer = [&](int who) {
        for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
            MBX_HANDLE h;
            if (MBX_Open(&h, kUser, "@", MBX_FLAG_WRITE) != 0) return 1;
            char id[32];
            std::string body = "from " + std::to_string(who) + " no " + std::to_string(i);
            int rc = MBX_Deliver(&h, body.data(), body.size(), "s", "t", 0, 0, id);
            MBX_Close(&h);
            if (rc != 0) return 2;
            Record(NamesFile() + std::to_string(who), id);
        }
        return 0;
    };
    twtest::Child d1([&] { return deliverer(1); });
    twtest::Child d2([&] { return deliverer(2); });
    twtest::Child there([&] { return Mover("@", "@.work", end); });
    twtest::Child back([&] { return Mover("@.work", "@", end); });
    EXPECT_EQ(d1.Wait(), 0);
    EXPECT_EQ(d2.Wait(), 0);
    // A mover that keeps meeting a locked inbox may see every move give up
    // (the deliverers queue on its lock, the mover only polls): allowed.
    EXPECT_LT(there.Wait(), 100);
    EXPECT_LT(back.Wait(), 100);
    std::string both = twtest::ReadFile(NamesFile() + "1") + twtest::ReadFile(NamesFile() + "2");
    twtest::WriteFile(NamesFile(), both);
    // How many arrive depends on the machine (each delivery is flushed);
    // what counts is that every one of them is kept exactly once.
    EXPECT_GT(CheckAllOnce(NamesFile()), 0u);
}

// Eight processes, each delivering messages into the inbox and moving every
// other one of its own to "@.work" right after: each delivered name ends up
// in exactly one folder (the moved ones in "@.work"), with its file.
TEST_F(MbxStressTest, EightProcessesDeliveringAndMovingKeepEveryMessageOnce) {
    constexpr int kProcs = 8;
    const int ops = twtest::StressOps(50);
    twtest::Pipe go;
    std::vector<twtest::Child> kids;
    for (int p = 0; p < kProcs; ++p)
        kids.emplace_back([&, p] {
            go.Receive();
            for (int i = 0; i < ops; ++i) {
                MBX_HANDLE h;
                if (MBX_Open(&h, kUser, "@", MBX_FLAG_WRITE) != 0) return 1;
                char id[32];
                std::string body = "from " + std::to_string(p) + " no " + std::to_string(i);
                int rc = MBX_Deliver(&h, body.data(), body.size(), "s", "t", 0, 0, id);
                bool move = i % 2 == 1;
                if (rc == 0 && move) rc = MBX_MsgMove(&h, id, "@.work") == 0 ? 0 : 3;
                MBX_Close(&h);
                if (rc != 0) return rc == 3 ? 3 : 2;
                Record(NamesFile() + (move ? "m" : "d") + std::to_string(p), id);
            }
            return 0;
        });
    go.Release(kProcs);
    for (twtest::Child &kid : kids) EXPECT_EQ(kid.Wait(), 0) << "a delivery (2) or a move (3) failed";

    std::map<std::string, int> count;
    for (const char *f : {"@", "@.work"}) {
        MIDX_REC *list = nullptr;
        int n = 0;
        ASSERT_EQ(MBX_IdxLoad(kUser, f, &list, &n), 0);
        for (int i = 0; i < n; ++i) {
            ++count[std::string(f) + " " + list[i].name];
            EXPECT_TRUE(twtest::Exists(MsgFile(list[i]))) << "file of " << list[i].name;
        }
        free(list);
    }
    long lost = 0, doubled = 0, expected = 0;
    for (int p = 0; p < kProcs; ++p)
        for (const char *kind : {"d", "m"}) {
            std::string names = twtest::ReadFile(NamesFile() + kind + std::to_string(p));
            std::string folder = *kind == 'm' ? "@.work " : "@ ";
            for (size_t pos = 0, nl; (nl = names.find('\n', pos)) != std::string::npos; pos = nl + 1, ++expected) {
                std::string key = folder + names.substr(pos, nl - pos);
                int n = count[key];
                count.erase(key);
                EXPECT_EQ(n, 1) << key;
                lost += n == 0;
                doubled += n > 1 ? n - 1 : 0;
            }
        }
    EXPECT_EQ(expected, long(kProcs) * ops);
    for (const auto &[key, n] : count) ADD_FAILURE() << "unexpected " << key << " (" << n << ")";
    doubled += long(count.size());
    twtest::ReportStress("deliveries-moves", kProcs, ops, lost, doubled);
}

}  // namespace
