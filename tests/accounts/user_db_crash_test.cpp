// The two writes of an account that span files, interrupted at every write
// point (killed, torn at a page boundary, or failed): UpdatePass2 (".passwd",
// then the USER.DB password copy) and delAllUserInfo (the last entry moved
// into the freed slot, the mover's ".userinfo", the file shortened). An
// independent checker reads the raw files: before repair the store must be
// the old state, the new one or the documented intermediate state; after
// the named repair path it must be the new state (or the old one where the
// operation reported failure and the repair is its retry), with every
// invariant of password_format.h, user_db_format.h and uinfo_format.h (I1)
// holding.
#include "accounts/password_format.h"
#include "accounts/user_db_format.h"
#include "accounts_fixture.h"
#include "crash_points.h"
#include "foundation/host/clock.h"

namespace {

using tw::accounts::PasswdLayout;
using twtest::CrashRun;
using twtest::KindName;

constexpr size_t kEntry = USER_DB_RECORD_SIZE;

std::string Owner(const std::string &entry) {
    size_t n = strnlen(entry.data(), tw::accounts::kEntryUidSize);
    return n == tw::accounts::kEntryUidSize ? "<unterminated>" : entry.substr(0, n);
}
std::string PasswdArea(const std::string &entry) { return entry.substr(USER_DB_PASSWD_OFFSET, PASSWD_RECORD_SIZE); }

class UserDbCrash : public acctest::AccountsTest {
protected:
    std::vector<std::string> names = {"ann", "bob", "cy", "dee"};

    void SetUp() override {
        AccountsTest::SetUp();
        tw::SetSleepForTest([](unsigned) {});
        for (const std::string &n : names) AddAccount(n);
    }
    void TearDown() override { tw::SetSleepForTest(nullptr); }

    // An account with its information stored (its USER.DB entry appended)
    // and a password copy in that entry.
    void AddAccount(const std::string &n) {
        MakeAccount(Uid(n), ("pw-" + n).c_str());
        UserInfo ui;
        memset(&ui, 0, sizeof ui);
        std::string full = "Name of " + n, mail = n + "@example.net", memo = "memo\nof " + n;
        ui.name = full.data();
        ui.email = mail.data();
        ui.memo = memo.data();
        ui.pieid = 7;
        ASSERT_EQ(uinfo_store(Uid(n).c_str(), &ui), 0);
        free(ui.uid);
        // Now that the entry exists, a password write fills its copy.
        ASSERT_EQ(CreatePass(Uid(n).c_str(), ("pw-" + n).c_str(), 0, 1), 0);
    }

    static std::string Uid(const std::string &n) { return n + "@localdomain"; }
    std::vector<std::string> Entries() {
        std::string db = twtest::ReadFile(UserDb());
        std::vector<std::string> out;
        for (size_t off = 0; off + kEntry <= db.size(); off += kEntry) out.push_back(db.substr(off, kEntry));
        return out;
    }
    // The INDEX line of a user's .userinfo; -1 without one.
    int IndexOf(const std::string &n) {
        std::string text = twtest::ReadFile(UserInfoFile(Uid(n)));
        return text.compare(0, 7, "INDEX: ") == 0 ? atoi(text.c_str() + 7) : -1;
    }

    // Every invariant of the two formats over the raw files; `moving` names
    // an owner allowed to hold two entries (user_db I3), `removed` an
    // account whose entry is being removed (its .userinfo names nothing of
    // its own any more). Empty when all hold.
    std::string CheckInvariants(const std::string &moving = "", const std::string &removed = "") {
        std::string bad;
        std::string db = twtest::ReadFile(UserDb());
        if (db.size() % kEntry != 0) bad += "user_db I1: length " + std::to_string(db.size()) + "\n";
        std::vector<std::string> entries = Entries();
        std::map<std::string, int> seen;
        for (size_t i = 0; i < entries.size(); ++i) {
            std::string owner = Owner(entries[i]);
            for (char c : owner)
                if (c == '@' || (c >= 'A' && c <= 'Z')) bad += "user_db I2: owner " + owner + "\n";
            if (!owner.empty() && ++seen[owner] > (owner == moving ? 2 : 1)) bad += "user_db I3: " + owner + " twice\n";
        }
        for (const std::string &n : names) {
            std::string pass = twtest::ReadFile(PassFile(Uid(n)));
            if (pass.size() != PASSWD_RECORD_SIZE) {
                bad += "password I1: " + n + " has " + std::to_string(pass.size()) + " bytes\n";
                continue;
            }
            if (pass.find('\0', offsetof(PasswdLayout, crypted)) >= sizeof(PasswdLayout::crypted))
                bad += "password I2: " + n + "\n";
            int index = IndexOf(n);
            if (index < 0) bad += "uinfo I1: " + n + "'s .userinfo does not start with its index\n";
            if (index <= 0 || n == removed) continue;
            if (size_t(index) > entries.size() || Owner(entries[size_t(index) - 1]) != n) {
                bad += "user_db I4: " + n + " names entry " + std::to_string(index) + "\n";
                continue;
            }
            std::string copy = PasswdArea(entries[size_t(index) - 1]);
            if (copy != pass && copy != std::string(PASSWD_RECORD_SIZE, '\0')) bad += "user_db I5: copy of " + n + "\n";
        }
        return bad;
    }

    // The named repair of a lagging password copy, in a child so that no
    // read cache of this process answers for the file.
    void SyncPasswordCopy(const std::string &n) {
        int rc = twtest::RunInChild([&] {
            PasswordRecord rec;
            if (ReadPass(Uid(n).c_str(), &rec) != 0) return 1;
            return updateAllUserInfoPwd(Uid(n).c_str(), &rec) == 0 ? 0 : 2;
        });
        EXPECT_EQ(rc, 0) << "repair of " << n << "'s copy";
    }
};

TEST_F(UserDbCrash, UpdatePass2EveryWritePoint) {
    EXPECT_EQ(CheckInvariants(), "") << "the store starts consistent";
    const std::string who = "cy";  // entry 3: its copy lies in the file's second page
    twtest::Tree before = twtest::ReadTree(root.dir());
    std::string old_pass = twtest::ReadFile(PassFile(Uid(who)));
    PasswordRecord rec;
    memset(&rec, 0, sizeof rec);
    strcpy(rec.crypted, "$1$newsalt$abcdefghijklmnopqrstuv");
    rec.extra_quota = 0x01020304;
    rec.level = 4;
    rec.flags = USER_FLAG_MUST_CHANGE;
    uint8_t new_pass[PASSWD_RECORD_SIZE];
    tw::accounts::EncodePasswordRecord(rec, new_pass);
    const std::string want(reinterpret_cast<char *>(new_pass), sizeof new_pass);
    std::vector<std::string> old_entries = Entries();

    auto reset = [&] { twtest::RestoreTree(root.dir(), before); };
    auto op = [&] { return UpdatePass2(Uid(who).c_str(), &rec) == 0 ? 0 : 1; };
    long points = twtest::ForEachWritePoint(reset, op, [&](const CrashRun &run) {
        std::string at = std::string(KindName(run.kind)) + " at write " + std::to_string(run.point);
        std::string pass = twtest::ReadFile(PassFile(Uid(who)));
        // password I3: the old record or the new one, never a mix.
        ASSERT_TRUE(pass == old_pass || pass == want) << at;
        if (run.kind == tw::fault::kFail && run.status != 0) {
            EXPECT_EQ(pass, old_pass) << at << ": failure reported";
        }
        if (run.kind == tw::fault::kFail && run.status == 0) {
            EXPECT_EQ(pass, want) << at << ": success reported";
        }
        // The copy is the old one or the new one; the other entries untouched.
        std::vector<std::string> entries = Entries();
        ASSERT_EQ(entries.size(), old_entries.size()) << at;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (Owner(entries[i]) != who) {
                EXPECT_EQ(entries[i], old_entries[i]) << at;
                continue;
            }
            std::string copy = PasswdArea(entries[i]);
            EXPECT_TRUE(copy == PasswdArea(old_entries[i]) || copy == want) << at;
            if (pass == old_pass) {
                EXPECT_EQ(copy, old_pass) << at << ": the copy never leads";
            }
        }
        SyncPasswordCopy(who);
        EXPECT_EQ(CheckInvariants(), "") << at;
    });
    EXPECT_GE(points, 4) << "temporary file write, fsync, rename, copy";
}

struct RemovalCase {
    const char *name;
    const char *removed;
    const char *mover;  // the owner of the entry that moves, or "" when none does
    bool vanished;      // behind it an entry whose owner no longer exists
};

TEST_F(UserDbCrash, DelAllUserInfoEveryWritePoint) {
    // bob's slot starts at 3,072, so the moved entry's write crosses a page
    // and tears; ann's starts the file; dee is last and nothing moves; an
    // entry of a vanished owner at the end is dropped before dee moves.
    const RemovalCase cases[] = {{"middle", "bob", "dee", false},
                                 {"first", "ann", "dee", false},
                                 {"last", "dee", "", false},
                                 {"vanished owner", "bob", "dee", true}};
    const twtest::Tree initial = twtest::ReadTree(root.dir());
    for (const RemovalCase &c : cases) {
        SCOPED_TRACE(c.name);
        twtest::RestoreTree(root.dir(), initial);
        if (c.vanished) {
            AddAccount("eve");
            ASSERT_EQ(::unlink(PassFile(Uid("eve")).c_str()), 0);
        }
        const twtest::Tree start = twtest::ReadTree(root.dir());
        const std::string removed = c.removed, mover = c.mover;
        const std::vector<std::string> old_entries = Entries();
        // The entries once the vanished owner's is dropped.
        const std::vector<std::string> live(old_entries.begin(), old_entries.end() - (c.vanished ? 1 : 0));
        const int slot = IndexOf(removed);
        const int mover_index = mover.empty() ? -1 : IndexOf(mover);
        auto op = [&] { return delAllUserInfo(Uid(removed).c_str()) == 0 ? 0 : 1; };

        // The new state, from a run without faults.
        ASSERT_EQ(twtest::RunInChild(op), 0);
        const std::vector<std::string> new_entries = Entries();
        const twtest::Tree done = twtest::ReadTree(root.dir());
        ASSERT_EQ(new_entries.size(), live.size() - 1);
        if (!mover.empty()) {
            ASSERT_EQ(IndexOf(mover), slot);
            EXPECT_EQ(new_entries[size_t(slot) - 1], old_entries[size_t(mover_index) - 1]) << "moved whole";
        }

        auto reset = [&] { twtest::RestoreTree(root.dir(), start); };
        twtest::ForEachWritePoint(reset, op, [&](const CrashRun &run) {
            std::string at = std::string(KindName(run.kind)) + " at write " + std::to_string(run.point);
            std::vector<std::string> entries = Entries();
            // Old (perhaps without the vanished owner's entry), new, or the
            // move in progress: the mover's entry whole at the end and its
            // owner in the freed slot, its .userinfo naming one of the two
            // (user_db I3, I4).
            bool old_state = entries == old_entries || entries == live, new_state = entries == new_entries;
            bool moving = !mover.empty() && entries.size() == live.size() && entries.back() == live.back() &&
                          Owner(entries[size_t(slot) - 1]) == mover &&
                          (IndexOf(mover) == slot || IndexOf(mover) == mover_index);
            for (size_t i = 0; moving && i < entries.size(); ++i)
                if (int(i) != slot - 1) moving = entries[i] == live[i];
            ASSERT_TRUE(old_state || new_state || moving) << at << ": " << entries.size() << " entries";
            if (new_state && !mover.empty()) {
                EXPECT_EQ(IndexOf(mover), slot) << at;
            }
            if (old_state && !mover.empty()) {
                EXPECT_EQ(IndexOf(mover), mover_index) << at;
            }
            if (run.kind == tw::fault::kFail) {
                EXPECT_EQ(run.status == 0, new_state) << at << ": the result tells what happened";
                for (const std::string &f : twtest::NewFiles(start, twtest::ReadTree(root.dir())))
                    EXPECT_EQ(f, "log/error.log") << at << ": a temporary file left";
            }
            EXPECT_EQ(CheckInvariants(moving ? mover : "", old_state ? "" : removed), "") << at;

            // The repair: the removal run again finishes what was left.
            if (!new_state) {
                EXPECT_EQ(twtest::RunInChild(op), 0) << at << ": removal run again";
            }
            EXPECT_EQ(Entries(), new_entries) << at;
            if (!mover.empty()) {
                EXPECT_EQ(IndexOf(mover), slot) << at;
            }
            EXPECT_EQ(CheckInvariants("", removed), "") << at;
            twtest::Tree now = twtest::ReadTree(root.dir());
            for (const std::string &n : names)
                if (n != removed) {
                    std::string rel = UserInfoFile(Uid(n)).substr(root.dir().size() + 1);
                    EXPECT_EQ(now[rel].content, done.at(rel).content) << at << ": " << n << "'s .userinfo";
                }
        });
    }
}

}  // namespace
