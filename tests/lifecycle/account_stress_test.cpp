// Eight processes creating accounts with their user information, changing
// passwords and removing accounts at once, all in one domain (one USER.DB
// that every creation appends to and every removal rewrites). Afterwards
// the store itself must show each operation exactly once: every account
// kept opens with its last password and has its information, every
// removed one is gone, and USER.DB holds one entry per kept account. More
// operations per process: TW_SOAK_OPS (scripts/soak).
#include <cstring>
#include <map>

#include "account_check.h"
#include "accounts/user_db_format.h"
#include "foundation/host/clock.h"
#include "soak.h"
#include "tarnwick_mailstore.h"
#include "tests/accounts/accounts_fixture.h"

namespace {

using twtest::AccountState;

class AccountStress : public acctest::AccountsTest {};

std::string Uid(int p, int i) { return "s" + std::to_string(p) + "x" + std::to_string(i); }
std::string Name(int p, int i) { return "Name " + std::to_string(p) + "/" + std::to_string(i); }
// Operation i of a process creates account i, changes the password of
// account i - 1 and, every fourth time, removes account i - 2.
bool Changed(int i, int ops) { return i + 1 < ops; }
bool Removed(int i, int ops) { return i + 2 < ops && (i + 2) % 4 == 0; }

int Worker(int p, int ops) {
    int bad = 0;
    for (int i = 0; i < ops; ++i) {
        std::string uid = Uid(p, i), first = "first-" + uid;
        if (user_create(uid.c_str(), first.c_str(), nullptr, 0, 1, nullptr) != 0) bad |= 1;
        UserInfo ui;
        memset(&ui, 0, sizeof ui);
        std::string name = Name(p, i);
        ui.name = name.data();
        if (uinfo_store(uid.c_str(), &ui) != 0) bad |= 2;
        free(ui.uid);
        if (i >= 1) {
            std::string prev = Uid(p, i - 1), second = "second-" + prev;
            if (UpdatePass(prev.c_str(), second.c_str(), 0, 1) != 0) bad |= 4;
        }
        if (i >= 2 && i % 4 == 0 && user_remove(Uid(p, i - 2).c_str()) != 1) bad |= 8;
    }
    return bad;
}

TEST_F(AccountStress, ParallelCreateChangeRemoveLoseNothing) {
    tw::SetSleepForTest([](unsigned) {});
    constexpr int kProcs = 8;
    const int ops = twtest::StressOps(12);
    twtest::Pipe go;
    std::vector<twtest::Child> kids;
    for (int p = 0; p < kProcs; ++p)
        kids.emplace_back([&go, p, ops] {
            go.Receive();
            return Worker(p, ops);
        });
    go.Release(kProcs);
    for (twtest::Child &kid : kids) EXPECT_EQ(kid.Wait(), 0) << "a call failed (bits: create, info, change, remove)";

    // USER.DB: one entry per kept account, owners as stored (the name
    // before "@").
    std::string db = twtest::ReadFile(UserDb());
    ASSERT_EQ(db.size() % USER_DB_RECORD_SIZE, 0u);
    std::map<std::string, int> entries;
    for (size_t off = 0; off < db.size(); off += USER_DB_RECORD_SIZE)
        ++entries[std::string(db.c_str() + off, strnlen(db.c_str() + off, USER_DB_RECORD_SIZE))];
    long lost = 0, doubled = 0;
    for (auto &[owner, n] : entries) {
        EXPECT_EQ(n, 1) << owner << " has " << n << " entries";
        if (n > 1) doubled += n - 1;
    }
    for (int p = 0; p < kProcs; ++p)
        for (int i = 0; i < ops; ++i) {
            std::string uid = Uid(p, i);
            bool removed = Removed(i, ops);
            std::vector<std::string> pw = {(Changed(i, ops) ? "second-" : "first-") + uid};
            twtest::AccountReading r = twtest::ReadAccount(uid, pw);
            bool ok = removed ? r.state == AccountState::kAbsent : r.state == AccountState::kWhole;
            bool listed = entries.count(uid) > 0;
            if (!removed && listed) {
                UserInfo ui;
                ok = ok && uinfo_get(uid.c_str(), &ui) == 0 && ui.name && ui.name == Name(p, i);
            }
            if (!ok || listed == removed) {
                ++lost;
                ADD_FAILURE() << uid << ": " << Describe(r, pw) << (listed ? ", listed" : ", not listed")
                              << (removed ? " (removed)" : " (kept)");
            }
            entries.erase(uid);
        }
    EXPECT_TRUE(entries.empty()) << entries.size() << " entries of no account, first " << entries.begin()->first;
    doubled += long(entries.size());
    twtest::ReportStress("accounts", kProcs, ops, lost, doubled);
    tw::SetSleepForTest(nullptr);
}

}  // namespace
