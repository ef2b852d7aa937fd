// User information: .userinfo and USER.DB kept in step, the password copy,
// removal with compaction, and entries that other users cannot reach.
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "accounts/user_db.h"
#include "foundation/host/clock.h"
#include "accounts_fixture.h"

namespace {

using acctest::AccountsTest;
using twtest::ReadFile;
using twtest::RunInChild;
using twtest::WriteFile;

// One USER.DB entry in bytes. Entry n, counting from 1, starts at (n - 1) * kEntry.
constexpr size_t kEntry = 3072;

// A record that frees itself.
struct Info {
    // Zeroed first, so every field the test does not set is null or 0 when stored, and the strdup
    // strings it does set are released through uinfo_free in ~Info.
    UserInfo ui;
    Info() { memset(&ui, 0, sizeof ui); }
    ~Info() { uinfo_free(&ui); }
};

class UserInfoTest : public AccountsTest {
protected:
    // Stores a record for uid with a name; the index it got.
    int Store(const std::string &uid, const char *name = "Someone") {
        // The strdup strings belong to info and are released with it; only the index that
        // uinfo_store assigned is returned.
        Info info;
        info.ui.uid = strdup(uid.c_str());
        info.ui.name = strdup(name);
        EXPECT_EQ(uinfo_store(uid.c_str(), &info.ui), 0) << uid;
        return info.ui.index;
    }
    int IndexOf(const std::string &uid) {
        Info info;
        // -100 marks a failed read, apart from every valid index (from 1) and from the -1 error
        // code.
        return uinfo_get(uid.c_str(), &info.ui) == 0 ? info.ui.index : -100;
    }
    std::string Db() { return ReadFile(UserDb()); }
    // The uid is the entry's first field, read up to its NUL; for n = 2 reading starts at byte
    // 3072.
    std::string EntryUid(const std::string &db, size_t n) { return std::string(db.c_str() + (n - 1) * kEntry); }
    // Replaces the INDEX line of a user's .userinfo, as a forged file would.
    void ForgeIndex(const std::string &uid, int index) {
        std::string text = ReadFile(UserInfoFile(uid));
        // This relies on INDEX being the first line, as the stored layout puts it; the text from
        // the first line feed on is kept unchanged.
        text = "INDEX: " + std::to_string(index) + text.substr(text.find('\n'));
        WriteFile(UserInfoFile(uid), text, 0600);
    }
};

TEST_F(UserInfoTest, StoreWritesBothFormsAndReadsBack) {
    MakeAccount("alice");
    Info info;
    UserInfo &ui = info.ui;
    ui.uid = strdup("Alice@LocalDomain");
    ui.name = strdup("Alice Liddell");
    ui.gender = strdup("1");
    ui.blood = strdup("2");
    ui.edu = 3;
    ui.pieid = 123456789;
    ui.company = strdup(std::string(80, 'c').c_str());
    ui.memo = strdup("line one\r\nline two\nline three");
    ui.custom[7] = strdup("eighth");
    ASSERT_EQ(uinfo_store("Alice@LocalDomain", &ui), 0);
    EXPECT_EQ(ui.index, 1);
    // The caller's uid is cut at its last "@" with its case kept, while the account named in
    // .userinfo below is lower-cased.
    EXPECT_STREQ(ui.uid, "Alice") << "cut at the last @, case kept";

    std::string text = ReadFile(UserInfoFile("alice"));
    // In the memo, "\r\n" and "\n" each become one tab, so the value stays on one line. Unset
    // fields write no line, and custom[7] is written as UCUSTOM8.
    EXPECT_EQ(text,
              "INDEX: 1\nUID: alice\nUNAME: Alice Liddell\nUGENDER: 1\nUEDU: 3\nUBLOOD: 2\nUCOMPANY: " +
                  std::string(80, 'c') + "\nUPIEID: 123456789\nUMEMO: line one\tline two\tline three\nUCUSTOM8: eighth\n");

    Info back;
    ASSERT_EQ(uinfo_get("alice", &back.ui), 0);
    EXPECT_EQ(back.ui.index, 1);
    EXPECT_STREQ(back.ui.uid, "alice");
    // Tabs turn back into "\n" on reading, so the memo's "\r" is lost from .userinfo, while
    // USER.DB keeps it as checked below.
    EXPECT_STREQ(back.ui.memo, "line one\nline two\nline three");
    EXPECT_EQ(back.ui.edu, 3);
    EXPECT_EQ(back.ui.pieid, 123456789);
    EXPECT_STREQ(back.ui.custom[7], "eighth");
    EXPECT_EQ(back.ui.email, nullptr);

    std::string db = Db();
    ASSERT_EQ(db.size(), kEntry);
    EXPECT_EQ(ModeOf(UserDb()), 0600);
    EXPECT_EQ(EntryUid(db, 1), "alice");
    // Fixed offsets in the entry are: uid 0, name 64, gender 128, edu 353, blood 354, company 739,
    // pieid 916, memo 1884, custom fields from 2156 at 64 bytes each, and the password copy from
    // 2668.
    EXPECT_EQ(std::string(db.c_str() + 64), "Alice Liddell");
    EXPECT_EQ(db[128], 1) << "gender as a number";
    EXPECT_EQ(db[353], 3) << "edu";
    EXPECT_EQ(db[354], 2) << "blood as a number";
    // 123456789 is 0x075BCD15, stored low byte first.
    EXPECT_EQ(db.substr(916, 4), std::string("\x15\xcd\x5b\x07", 4)) << "pieid little-endian";
    // The company field is 64 bytes, so 80 characters are cut to 63 to leave room for the NUL.
    EXPECT_EQ(std::string(db.c_str() + 739), std::string(63, 'c')) << "cut to width - 1";
    EXPECT_EQ(std::string(db.c_str() + 1884), "line one\r\nline two\nline three");
    EXPECT_EQ(std::string(db.c_str() + 2156 + 7 * 64), "eighth");
    // Everything from the password copy to the entry's end is still zero, since no password has
    // been written into it yet.
    EXPECT_EQ(db.substr(2668), std::string(kEntry - 2668, '\0')) << "no password copy yet";
}

// Rewrites of the account's files keep their mode and (when run as root,
// as admin tools are) their owner: a private .userinfo stays private and
// the user's own files do not become root's.
TEST_F(UserInfoTest, RewritesKeepModeAndOwner) {
    MakeAccount("alice");
    Store("alice");
    // Owners are set and checked only as root, since only root can chown a file to uid 1234.
    const bool root_user = geteuid() == 0;
    for (const std::string &file : {UserInfoFile("alice"), PassFile("alice")}) {
        ASSERT_EQ(chmod(file.c_str(), 0640), 0);
        if (root_user) {
            ASSERT_EQ(chown(file.c_str(), 1234, 1234), 0);
        }
    }
    // A second store and a ReadPass/WritePass round trip rewrite both files, and both must keep
    // the 0640 mode and the owner set above.
    Store("alice", "Again");
    PasswordRecord rec;
    memset(&rec, 0, sizeof rec);
    ASSERT_EQ(ReadPass("alice", &rec), 0);
    ASSERT_EQ(WritePass("alice", &rec), 0);
    for (const std::string &file : {UserInfoFile("alice"), PassFile("alice")}) {
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << file;
        if (root_user) {
            EXPECT_EQ(st.st_uid, 1234u) << file;
        }
    }
    // A password replacement is a new private file, still the user's.
    ASSERT_EQ(UpdatePass2("alice", &rec), 0);
    struct stat st;
    ASSERT_EQ(stat(PassFile("alice").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root_user) {
        EXPECT_EQ(st.st_uid, 1234u);
    }
}

TEST_F(UserInfoTest, RestoreKeepsTheSlotAndThePasswordCopy) {
    MakeAccount("alice");
    MakeAccount("bob");
    ASSERT_EQ(Store("alice"), 1);
    ASSERT_EQ(Store("bob"), 2);
    PasswordRecord rec;
    ASSERT_EQ(ReadPass("alice", &rec), 0);
    rec.level = 4;
    // WritePass also fills alice's password copy at entry offset 2668, with the level byte 68
    // bytes into that copy.
    ASSERT_EQ(WritePass("alice", &rec), 0);
    std::string db = Db();
    EXPECT_EQ(std::string(db.c_str() + 2668), rec.crypted) << "password copy at 2668";
    EXPECT_EQ(db[2668 + 68], 4);

    // The caller does not know the index: it comes from .userinfo.
    ASSERT_EQ(Store("alice", "Renamed"), 1);
    db = Db();
    ASSERT_EQ(db.size(), 2 * kEntry);
    EXPECT_EQ(std::string(db.c_str() + 64), "Renamed");
    EXPECT_EQ(std::string(db.c_str() + 2668), rec.crypted);
    EXPECT_EQ(db[2668 + 68], 4);

    // A replacement of the password file refreshes the copy too.
    ASSERT_EQ(UpdatePass("bob", "newpw", 0, 2), 0);
    ASSERT_EQ(ReadPass("bob", &rec), 0);
    // bob holds entry 2, so his copy starts at kEntry + 2668.
    EXPECT_EQ(std::string(Db().c_str() + kEntry + 2668), rec.crypted);
}

TEST_F(UserInfoTest, RemovingTheOnlyEntryEmptiesTheFile) {
    MakeAccount("alice");
    ASSERT_EQ(Store("alice"), 1);
    EXPECT_EQ(delAllUserInfo("alice"), 0);
    // The file is truncated, not deleted, and a removal from the empty file then fails with -1.
    EXPECT_TRUE(twtest::Exists(UserDb()));
    EXPECT_EQ(Db().size(), 0u);
    EXPECT_EQ(delAllUserInfo("alice"), -1) << "empty file";
}

TEST_F(UserInfoTest, RemovalMovesTheLastEntryAndRewritesItsOwnersIndex) {
    std::vector<std::string> users = {"u1", "u2", "u3", "u4", "u5"};
    for (const std::string &u : users) {
        MakeAccount(u, u.c_str());
        // The stores run in order, so u1 to u5 get entries 1 to 5.
        int index = Store(u, ("Name " + u).c_str());
        ASSERT_EQ(IndexOf(u), index);
    }
    PasswordRecord rec5;
    ASSERT_EQ(ReadPass("u5", &rec5), 0);

    // Removing entry 2 of 5 copies the last entry, u5, into slot 2. The file then shrinks to four
    // entries, and u5's .userinfo INDEX becomes 2.
    ASSERT_EQ(delAllUserInfo("u2"), 0);
    std::string db = Db();
    ASSERT_EQ(db.size(), 4 * kEntry);
    EXPECT_EQ(EntryUid(db, 1), "u1");
    EXPECT_EQ(EntryUid(db, 2), "u5");
    EXPECT_EQ(EntryUid(db, 3), "u3");
    EXPECT_EQ(EntryUid(db, 4), "u4");
    EXPECT_EQ(IndexOf("u5"), 2);
    EXPECT_EQ(std::string(db.c_str() + kEntry + 64), "Name u5");
    EXPECT_EQ(std::string(db.c_str() + kEntry + 2668), rec5.crypted) << "moved entry keeps the password copy";

    // Removing the last entry only shortens the file.
    ASSERT_EQ(delAllUserInfo("u4"), 0);
    EXPECT_EQ(Db().size(), 3 * kEntry);
    EXPECT_EQ(IndexOf("u5"), 2);
}

// Counts calls to the sleep hook, so retry waits can be counted without real delays.
int g_sleeps = 0;

TEST_F(UserInfoTest, EntriesOfVanishedOwnersAreDroppedNotMoved) {
    tw::SetSleepForTest([](unsigned) { ++g_sleeps; });
    for (const char *u : {"u1", "u2", "u3"}) {
        MakeAccount(u);
        Store(u);
    }
    // The entries are in the order u1, u2, u3; without its password file, u3 counts as gone.
    ASSERT_EQ(unlink(PassFile("u3").c_str()), 0);  // u3 no longer exists
    // Removing u1 first meets u3 in the last slot. Its owner fails four checks, with three
    // one-second waits between them, so u3's entry is dropped and logged instead of moved. u2 is
    // then last and moves into slot 1, leaving one entry.
    ASSERT_EQ(delAllUserInfo("u1"), 0);
    EXPECT_EQ(g_sleeps, 3) << "four checks, a second apart";
    std::string db = Db();
    ASSERT_EQ(db.size(), kEntry);
    EXPECT_EQ(EntryUid(db, 1), "u2");
    EXPECT_EQ(IndexOf("u2"), 1);
    EXPECT_NE(ReadFile(root.path("log/error.log")).find("Move index record of USER.DB failed(u3@localdomain)"),
              std::string::npos);
    tw::SetSleepForTest(nullptr);
}

TEST_F(UserInfoTest, AForgedIndexCannotReachAnotherUsersEntry) {
    MakeAccount("alice");
    MakeAccount("mallory");
    ASSERT_EQ(Store("alice", "Alice"), 1);
    ASSERT_EQ(Store("mallory", "Mallory"), 2);
    PasswordRecord rec;
    ASSERT_EQ(ReadPass("alice", &rec), 0);
    ASSERT_EQ(WritePass("alice", &rec), 0);
    std::string before = Db();

    // mallory's .userinfo now claims entry 1, which belongs to alice.
    ForgeIndex("mallory", 1);
    PasswordRecord evil;
    memset(&evil, 0, sizeof evil);
    strcpy(evil.crypted, "forged");
    // Both calls check the entry's owner against mallory and refuse, so alice's entry and password
    // copy stay byte for byte.
    EXPECT_EQ(updateAllUserInfoPwd("mallory", &evil), -1);
    EXPECT_EQ(delAllUserInfo("mallory"), -1);
    EXPECT_EQ(Db(), before) << "neither the copy nor the removal touched alice's entry";

    // A store through the forged index appends instead of overwriting.
    EXPECT_EQ(Store("mallory", "Mallory"), 3);
    // The store appended at slot 3 and left slot 1 exactly as alice had it.
    std::string after = Db();
    EXPECT_EQ(after.substr(0, kEntry), before.substr(0, kEntry));
    EXPECT_EQ(EntryUid(after, 3), "mallory");

    // An index beyond the entries: appended on a store, refused otherwise.
    ForgeIndex("mallory", 9);
    before = Db();
    EXPECT_EQ(updateAllUserInfoPwd("mallory", &evil), -1);
    EXPECT_EQ(delAllUserInfo("mallory"), -1);
    EXPECT_EQ(Db(), before);
    // With three entries, index 9 is not used as a position: the store appends at 4, so no run of
    // empty entries opens up before it.
    EXPECT_EQ(Store("mallory"), 4);
    EXPECT_EQ(Db().size(), 4 * kEntry) << "no hole left in the file";
}

// USER.DB keeps an entry's owner in 64 bytes, so two names sharing their
// first 63 bytes would own the same entries there. Such names are refused on
// every path; the longest name that fits works on every path.
TEST_F(UserInfoTest, NamesLongerThanTheOwnerFieldAreRefused) {
    // 63 bytes plus a NUL fill the 64-byte owner field exactly, and the sibling differs only in
    // its last byte.
    const std::string n63(63, 'n');
    const std::string sibling = std::string(62, 'n') + "m";  // shares 62 bytes
    MakeAccount(n63);
    MakeAccount(sibling);
    ASSERT_EQ(Store(n63, "Long"), 1);
    ASSERT_EQ(Store(sibling, "Sibling"), 2);
    PasswordRecord rec;
    ASSERT_EQ(ReadPass(n63.c_str(), &rec), 0);
    // The 63-byte account's password must verify before its files are rewritten below.
    ASSERT_EQ(password_compare(n63.c_str(), "secret", rec.crypted), 1);
    ASSERT_EQ(WritePass(n63.c_str(), &rec), 0);
    EXPECT_EQ(IndexOf(n63), 1);
    std::string before = Db();
    EXPECT_EQ(EntryUid(before, 1), n63);
    EXPECT_EQ(EntryUid(before, 2), sibling);
    // The first 20 bytes at entry 1's password copy must match the crypted password written just
    // above.
    EXPECT_EQ(before.substr(USER_DB_PASSWD_OFFSET, 20), std::string(rec.crypted, 20)) << "password copy";

    // Each 64-byte name would land as the same 63 stored bytes as n63, so every call must refuse
    // it before writing anything.
    for (const std::string &uid : {n63 + "a", n63 + "b"}) {  // 64 bytes each
        EXPECT_EQ(MakeUserHome(uid.c_str(), nullptr), -1) << uid;
        EXPECT_EQ(CreatePass(uid.c_str(), "pw", 0, 1), -1) << uid;
        EXPECT_EQ(user_exist(uid.c_str()), 0) << uid;
        Info info;
        info.ui.uid = strdup(uid.c_str());
        // Even with an index aimed straight at entry 1, the store must fail rather than write
        // there.
        info.ui.index = 1;  // aims at the 63-byte user's entry
        EXPECT_EQ(uinfo_store(uid.c_str(), &info.ui), -1) << uid;
        PasswordRecord evil;
        memset(&evil, 0, sizeof evil);
        EXPECT_EQ(updateAllUserInfoPwd(uid.c_str(), &evil), -1) << uid;
        EXPECT_EQ(delAllUserInfo(uid.c_str()), -1) << uid;
    }
    EXPECT_EQ(Db(), before) << "no entry overwritten, none added";

    // Removing the 63-byte user moves its sibling into slot 1.
    EXPECT_EQ(delAllUserInfo(n63.c_str()), 0);
    EXPECT_EQ(Db().size(), kEntry);
    EXPECT_EQ(EntryUid(Db(), 1), sibling);
    EXPECT_EQ(IndexOf(sibling), 1);
}

// Ownership of an entry compares whole names, never a prefix.
TEST(UserDbEntry, OwnerComparesWholeNames) {
    const std::string n63(63, 'n');
    // The owner field holds 63 'n' bytes followed by zeros.
    uint8_t entry[USER_DB_RECORD_SIZE] = {};
    memcpy(entry, n63.data(), n63.size());
    struct Case {
        std::string name;
        bool writable;
    } cases[] = {
        {n63, true},
        {n63 + "x", false},                    // 64 bytes: agrees on the stored 63
        {n63.substr(0, 62), false},            // a prefix of the owner
        {std::string(62, 'n') + "m", false},
    };
    for (const Case &c : cases) EXPECT_EQ(tw::accounts::EntryWritableBy(entry, c.name.c_str()), c.writable) << c.name;
    uint8_t free_entry[USER_DB_RECORD_SIZE] = {};
    // An all-zero entry has no owner, so any name short enough to be stored may write it; a
    // 64-byte name may not write even that.
    EXPECT_TRUE(tw::accounts::EntryWritableBy(free_entry, "anyone"));
    EXPECT_FALSE(tw::accounts::EntryWritableBy(free_entry, (n63 + "x").c_str())) << "too long to own anything";
}

TEST_F(UserInfoTest, StoreCutsTheCallersUidInPlace) {
    MakeAccount("alice");
    // The caller keeps a second pointer to its uid string; a null id passes
    // that same string as the ID, which must still reach the ID's domain.
    struct Case {
        const char *field;
        const char *id;
        const char *cut;
    } cases[] = {
        {"Alice@LocalDomain", nullptr, "Alice"},
        {"alice", nullptr, "alice"},
        {"al@ice@localdomain", "alice@localdomain", "al@ice"},
        {"someone", "Alice", "someone"},
    };
    for (const Case &c : cases) {
        Info info;
        info.ui.uid = strdup(c.field);
        char *kept = info.ui.uid;
        // With no ID given, the uid field itself is passed, so one buffer is both the ID and the
        // field being cut.
        ASSERT_EQ(uinfo_store(c.id ? c.id : info.ui.uid, &info.ui), 0) << c.field;
        EXPECT_EQ(info.ui.uid, kept) << c.field << ": the string is not replaced";
        EXPECT_STREQ(kept, c.cut) << c.field;
        // All four cases resolve to alice's account. The first creates entry 1, and the later ones
        // reuse it through alice's .userinfo, so the index stays 1.
        EXPECT_EQ(info.ui.index, 1) << c.field;
        EXPECT_NE(ReadFile(UserInfoFile("alice")).find("\nUID: alice\n"), std::string::npos) << c.field;
    }
    std::string db = Db();
    EXPECT_EQ(db.size(), kEntry) << "one entry, stored for the ID's account";
    EXPECT_EQ(EntryUid(db, 1), "alice");
}

TEST_F(UserInfoTest, FieldValuesCannotAddLinesToUserInfo) {
    MakeAccount("alice");
    MakeAccount("mallory");
    ASSERT_EQ(Store("alice"), 1);
    ASSERT_EQ(Store("mallory"), 2);

    // A line feed in a value, and a piece past byte 511 that reads as a key.
    std::string padded = std::string(511 - strlen("UNAME: "), 'A') + "INDEX: 1";
    Info info;
    info.ui.uid = strdup("mallory");
    info.ui.name = strdup(padded.c_str());
    info.ui.email = strdup("m@x\nINDEX: 1\r\nUID: alice");
    ASSERT_EQ(uinfo_store("mallory", &info.ui), 0);
    EXPECT_EQ(info.ui.index, 2);

    std::string text = ReadFile(UserInfoFile("mallory"));
    // Each CR and each LF becomes one space, unlike the memo, where "\r\n" became a single tab.
    EXPECT_NE(text.find("UEMAIL: m@x INDEX: 1  UID: alice\n"), std::string::npos) << text;
    Info back;
    ASSERT_EQ(uinfo_get("mallory", &back.ui), 0);
    EXPECT_EQ(back.ui.index, 2);
    EXPECT_STREQ(back.ui.uid, "mallory");
    // Only the first 511 bytes of the line are read, so the name stops at the 'A's and "INDEX: 1"
    // is never taken as a key. The index and uid keep mallory's values.
    EXPECT_EQ(std::string(back.ui.name), std::string(511 - strlen("UNAME: "), 'A')) << "the tail is discarded";
}

TEST_F(UserInfoTest, TwoProcessesStoringAtOnceLoseNoEntry) {
    constexpr int kPerChild = 25;
    // Names run from "ua0" to "ub24", and every account is made before the fork, so both children
    // find theirs.
    auto name = [](char group, int i) { return std::string("u") + group + std::to_string(i); };
    for (char g : {'a', 'b'})
        for (int i = 0; i < kPerChild; ++i) MakeAccount(name(g, i));

    auto writer = [&](char group) {
        // group is copied into the inner lambda, while name is captured by reference and outlives
        // both children's runs.
        return [&, group] {
            for (int i = 0; i < kPerChild; ++i) {
                Info info;
                info.ui.uid = strdup(name(group, i).c_str());
                // No index is set, so every store appends, and any failure ends the child with
                // status 1.
                if (uinfo_store(info.ui.uid, &info.ui) != 0) return 1;
            }
            return 0;
        };
    };
    pid_t a = fork();
    // The forked child runs group a and exits with its result, while RunInChild runs group b at
    // the same time.
    if (a == 0) _exit(writer('a')());
    int status_b = RunInChild(writer('b'));
    int status_a = 0;
    waitpid(a, &status_a, 0);
    ASSERT_TRUE(WIFEXITED(status_a));
    EXPECT_EQ(WEXITSTATUS(status_a), 0);
    EXPECT_EQ(status_b, 0);

    std::string db = Db();
    // 50 entries means no store was lost or written over another's slot.
    ASSERT_EQ(db.size(), 2 * kPerChild * kEntry);
    for (char g : {'a', 'b'})
        for (int i = 0; i < kPerChild; ++i) {
            int index = IndexOf(name(g, i));
            ASSERT_GE(index, 1);
            // Each user's .userinfo index must point at the entry carrying its uid.
            EXPECT_EQ(EntryUid(db, static_cast<size_t>(index)), name(g, i));
        }
}

}  // namespace

namespace {

TEST_F(UserInfoTest, RemovalsAndStoresAtOnceKeepEveryIndexRight) {
    constexpr int kUsers = 20;
    // Removal retries sleep through this empty hook, so the waits take no time.
    tw::SetSleepForTest([](unsigned) {});
    auto name = [](char group, int i) { return std::string(1, group) + std::to_string(i); };
    for (int i = 0; i < kUsers; ++i) {
        MakeAccount(name('r', i));
        MakeAccount(name('n', i));
        // Only the 'r' users get entries up front; the 'n' users are stored while the removals
        // run.
        Store(name('r', i));
    }
    pid_t remover = fork();
    if (remover == 0) {
        int failures = 0;
        // The exit status counts failed removals, at most 20.
        for (int i = 0; i < kUsers; ++i) failures += delAllUserInfo(name('r', i).c_str()) != 0;
        _exit(failures);
    }
    int stored = RunInChild([&] {
        for (int i = 0; i < kUsers; ++i) {
            Info info;
            // ui.uid is left null, so the record is stored under the ID alone.
            if (uinfo_store(name('n', i).c_str(), &info.ui) != 0) return 1;
        }
        return 0;
    });
    int status = 0;
    waitpid(remover, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(stored, 0);

    std::string db = Db();
    // All 20 'r' entries are gone and the 20 'n' entries remain, so the file holds exactly 20.
    ASSERT_EQ(db.size(), kUsers * kEntry);
    for (int i = 0; i < kUsers; ++i) {
        int index = IndexOf(name('n', i));
        ASSERT_GE(index, 1) << name('n', i);
        // This holds only if every entry moved by a removal had its owner's index rewritten, even
        // while stores were appending.
        EXPECT_EQ(EntryUid(db, static_cast<size_t>(index)), name('n', i));
    }
    tw::SetSleepForTest(nullptr);
}

}  // namespace
