// Account creation, removal and password change interrupted: each run once
// per write point (killed, torn at a page boundary, or failed), and a
// worker creating, re-keying and removing accounts killed with SIGKILL at
// random moments. After each stop every account reads as its old state or
// its new one, or (only for the call in flight) as a creation stopped after
// its claim, which opens with no password and which a removal clears; the
// next creation or removal then works, and the other account's user
// information is untouched. More rounds: TW_SOAK_SECONDS or
// TW_SOAK_ROUNDS (scripts/soak).
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <random>
#include <unistd.h>

#include "account_check.h"
#include "crash_points.h"
#include "foundation/host/clock.h"
#include "soak.h"
#include "tarnwick_mailstore.h"
#include "tests/accounts/accounts_fixture.h"

namespace {

using twtest::AccountReading;
using twtest::AccountState;
using twtest::CrashRun;
using twtest::KindName;

class AccountCrash : public acctest::AccountsTest {
protected:
    void SetUp() override {
        AccountsTest::SetUp();
        tw::SetSleepForTest([](unsigned) {});
        setenv("REMOTE_ADDR", "192.0.2.7", 1);
        // A bystander whose user information sits after the account under
        // test in USER.DB, so a removal moves it.
        ASSERT_EQ(user_create("amy", "pw-amy", nullptr, 0, 1, nullptr), 0);
    }
    void TearDown() override { tw::SetSleepForTest(nullptr); }

    // Stores user information (a USER.DB entry and ".userinfo").
    void StoreInfo(const char *uid, const char *name) {
        UserInfo ui;
        memset(&ui, 0, sizeof ui);
        std::string full = name;
        ui.name = full.data();
        ASSERT_EQ(uinfo_store(uid, &ui), 0);
        free(ui.uid);
    }
    // The stored name of uid, read in a child (no cache answers).
    std::string InfoName(const char *uid) {
        std::string out = root.path("name.out");
        twtest::RunInChild([&] {
            UserInfo ui;
            std::string name = uinfo_get(uid, &ui) == 0 && ui.name ? ui.name : "<none>";
            twtest::WriteFile(out, name);
            return 0;
        });
        return twtest::ReadFile(out);
    }
};

TEST_F(AccountCrash, CreateRemoveAndPasswordChangeAtEveryWritePoint) {
    struct Case {
        const char *what;
        bool exists_before;  // "dee" whole with "pw-old" (and user information)
        std::function<int()> op;
        const char *new_password;  // nullptr: the new state is "absent"
    };
    const Case cases[] = {
        {"create", false, [] { return user_create("dee", "pw-new", "a hint", 3, 2, nullptr) == 0 ? 0 : 1; }, "pw-new"},
        {"remove", true, [] { return user_remove("dee") == 1 ? 0 : 1; }, nullptr},
        {"password change", true, [] { return UpdatePass("dee", "pw-new", 0, 1) == 0 ? 0 : 1; }, "pw-new"},
    };
    const std::vector<std::string> pw = {"pw-old", "pw-new"};
    const twtest::Tree initial = twtest::ReadTree(root.dir());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        twtest::RemoveTree(Home("dee"));
        twtest::RestoreTree(root.dir(), initial);
        if (c.exists_before) {
            ASSERT_EQ(user_create("dee", "pw-old", nullptr, 0, 1, nullptr), 0);
            StoreInfo("dee", "Dee");
        }
        StoreInfo("amy", "Amy");
        const twtest::Tree start = twtest::ReadTree(root.dir());
        const AccountState old_state = c.exists_before ? AccountState::kWhole : AccountState::kAbsent;
        // The home's directories are not in the snapshot of files: the
        // empty first directories are made again before the files.
        auto reset = [&] {
            twtest::RemoveTree(Home("dee"));
            if (c.exists_before) {
                twtest::MakeDirs(Home("dee") + "/MSGS");
                twtest::MakeDirs(Home("dee") + "/@.address");
            }
            twtest::RestoreTree(root.dir(), start);
        };
        long points = twtest::ForEachWritePoint(reset, c.op, [&](const CrashRun &run) {
            std::string at = std::string(KindName(run.kind)) + " at write " + std::to_string(run.point);
            AccountReading r = twtest::ReadAccount("dee", pw);
            bool is_old = r.state == old_state && (old_state == AccountState::kAbsent || r.password == 0);
            bool is_new = c.new_password ? r.state == AccountState::kWhole && r.password == 1
                                         : r.state == AccountState::kAbsent;
            // Only a creation has a state between: claimed, not yet keyed.
            bool between = !c.exists_before && r.state == AccountState::kHalf;
            ASSERT_TRUE(is_old || is_new || between) << at << ": " << Describe(r, pw);
            if (run.kind == tw::fault::kFail) {
                EXPECT_EQ(run.status == 0, is_new) << at << ": the result tells what happened";
                if (!c.exists_before && run.status != 0) {
                    EXPECT_FALSE(twtest::Exists(Home("dee") + "/MSGS")) << at << ": rolled back";
                }
            }
            EXPECT_EQ(InfoName("amy"), "Amy") << at;
            // The next operation on the account works from whatever was
            // left; a stopped creation's claim is taken over by the next
            // creation.
            if (r.state == AccountState::kHalf) {
                EXPECT_EQ(twtest::RunInChild([] { return user_create("dee", "pw-new", nullptr, 0, 1, nullptr); }), 0)
                    << at;
                EXPECT_EQ(twtest::ReadAccount("dee", pw).password, 1) << at;
            }
            if (r.state != AccountState::kAbsent) {
                EXPECT_EQ(twtest::RunInChild([] { return user_remove("dee"); }), 1) << at;
            }
            EXPECT_EQ(twtest::ReadAccount("dee", pw).state, AccountState::kAbsent) << at;
            EXPECT_EQ(twtest::RunInChild([] { return user_create("dee", "pw-new", nullptr, 0, 1, nullptr); }), 0)
                << at;
            EXPECT_EQ(twtest::ReadAccount("dee", pw).password, 1) << at;
            EXPECT_EQ(InfoName("amy"), "Amy") << at;
        });
        EXPECT_GE(points, 2);
    }
}

// One worker: random creations, password changes and removals of a few
// accounts until killed. Each call is written to the journal before it
// starts ("c uid pw", "p uid pw", "r uid") and after it ends ("C uid",
// "P uid", "R uid"); one write(2) a line, so the parent reads whole lines.
int AccountWorker(unsigned seed, const std::string &journal) {
    std::mt19937 rng(seed);
    int fd = open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    auto note = [fd](const std::string &line) { return write(fd, (line + "\n").data(), line.size() + 1) > 0; };
    for (int i = 0;; ++i) {
        std::string uid = "u" + std::to_string(rng() % 4), pw = "pw" + std::to_string(seed % 1000) + "-" + std::to_string(i);
        if (user_exist(uid.c_str()) == 0) {
            note("c " + uid + " " + pw);
            if (user_create(uid.c_str(), pw.c_str(), "hint", 0, 1, nullptr) == 0) note("C " + uid);
        } else if (rng() % 3) {
            note("p " + uid + " " + pw);
            if (UpdatePass(uid.c_str(), pw.c_str(), 0, 1) == 0) note("P " + uid);
        } else {
            note("r " + uid);
            if (user_remove(uid.c_str()) == 1) note("R " + uid);
        }
    }
}

TEST_F(AccountCrash, AccountLoopsKilledAtRandomMoments) {
    // What the parent knows of each account: its password ("" when absent).
    std::map<std::string, std::string> known;
    for (int u = 0; u < 4; ++u) known["u" + std::to_string(u)] = "";
    std::mt19937 rng(5);
    twtest::SoakLoop loop("accounts", 8);
    while (loop.Next()) {
        const std::string journal = root.path("journal");
        unlink(journal.c_str());
        unsigned seed = rng();
        twtest::Child worker([&, seed] { return AccountWorker(seed, journal); });
        usleep(20000 + rng() % 250000);
        worker.Kill(SIGKILL);

        // Replay the journal: finished calls move the model; the call in
        // flight (a start without its end) allows its new state too.
        std::string text = twtest::Exists(journal) ? twtest::ReadFile(journal) : "";
        std::string pending_uid, pending_pw;
        char pending = 0;
        for (size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
            std::string line = text.substr(pos, nl - pos);
            std::string uid = line.substr(2, line.find(' ', 2) - 2);
            if (line[0] >= 'a') {
                pending = line[0];
                pending_uid = uid;
                pending_pw = line[0] == 'r' ? "" : line.substr(line.rfind(' ') + 1);
            } else {
                known[uid] = pending_pw;
                pending = 0;
            }
        }
        std::string where = "round " + std::to_string(loop.round());
        for (auto &[uid, password] : known) {
            std::vector<std::string> pw = {password.empty() ? "-" : password};
            bool in_flight = pending && uid == pending_uid;
            if (in_flight && pending != 'r') pw.push_back(pending_pw);
            AccountReading r = twtest::ReadAccount(uid, pw);
            bool ok = password.empty() ? r.state == AccountState::kAbsent
                                       : r.state == AccountState::kWhole && r.password == 0;
            if (in_flight) {
                if (pending == 'c') ok = ok || r.state == AccountState::kHalf || r.password == 1;
                if (pending == 'p') ok = ok || r.password == 1;
                // A removal deletes the home tree file by file: anything
                // but a home that another password opens.
                if (pending == 'r') ok = ok || r.state != AccountState::kWhole;
            }
            EXPECT_TRUE(ok) << where << ": " << uid << " is " << Describe(r, pw) << ", known "
                            << (password.empty() ? "absent" : password) << ", in flight " << (in_flight ? pending : '-');
            // Settle the account for the next round: a stopped creation is
            // taken over by the next one, anything else not whole is
            // removed, and the removal leaves nothing that reads as one.
            if (r.state == AccountState::kWhole) {
                password = pw[size_t(r.password)];
                continue;
            }
            if (r.state == AccountState::kHalf) {
                EXPECT_EQ(twtest::RunInChild([&] { return user_create(uid.c_str(), "taken-over", nullptr, 0, 1, nullptr); }),
                          0)
                    << where << ": " << uid;
                EXPECT_EQ(twtest::ReadAccount(uid, {"taken-over"}).password, 0) << where << ": " << uid;
                password = "taken-over";
                continue;
            }
            if (r.state != AccountState::kAbsent) {
                EXPECT_NE(twtest::RunInChild([&] { return user_remove(uid.c_str()); }), 255) << where;
            }
            EXPECT_EQ(twtest::ReadAccount(uid, pw).state, AccountState::kAbsent) << where << ": " << uid;
            password = "";
        }
        if (HasFailure() && !getenv("TW_SOAK_SECONDS")) break;
    }
}

}  // namespace
