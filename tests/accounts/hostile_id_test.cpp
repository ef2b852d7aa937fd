// User IDs that could leave the user tree are refused by every entry point
// of the accounts files, which then answer "no such account" and create,
// change or remove nothing anywhere under the root.
#include <cerrno>
#include <cstring>
#include <string>

#include "accounts_fixture.h"
#include "tree_snapshot.h"

namespace {

using acctest::AccountsTest;

TEST_F(AccountsTest, HostileIDsAreRefusedEverywhere) {
    // Accounts an escaping ID could aim at.
    MakeAccount("a");
    MakeAccount("x");
    ASSERT_EQ(MakeDomainDir("dom", nullptr), 0);
    UserInfo existing;
    memset(&existing, 0, sizeof existing);
    // An empty user-info record is stored for "a" before the snapshot, so any later write to that
    // file would show up as a change.
    ASSERT_EQ(uinfo_store("a", &existing), 0);
    uinfo_free(&existing);

    // Dot segments, slashes in the user or domain part, a leading dot, the empty ID, 256-character
    // user and domain parts, and the control characters 0x01, 0x7f and line feed.
    const std::string hostile[] = {
        "../x",
        "a@x/../..@dom",
        "a@x/../..@localdomain",
        "a@..",
        "a@.",
        "..",
        ".hidden",
        "a/b",
        "a@local/domain",
        "a@.localdomain",
        "a@local..domain",
        "",
        std::string(256, 'n'),
        "a@" + std::string(256, 'd'),
        std::string("a\x01" "b"),
        std::string("a\x7f"),
        std::string("a\nb"),
    };
    // The error log is left out of the snapshot, so it is the only file allowed to change.
    const auto before = twtest::SnapshotTree(root.dir(), {root.path("log/error.log")});
    PasswordRecord rec;
    memset(&rec, 0, sizeof rec);
    // A non-empty hash, so the write calls have a real record to refuse.
    strcpy(rec.crypted, "x");

    for (const std::string &id : hostile) {
        const char *uid = id.c_str();
        SCOPED_TRACE(testing::PrintToString(id));
        EXPECT_EQ(MUSER_ValidIDChk(uid), -1);
        EXPECT_EQ(user_exist(uid), 0);
        // Preset so the test shows that user_homesrv answers 0 without touching the buffer.
        char host[128] = "untouched";
        EXPECT_EQ(user_homesrv(uid, host), 0);
        EXPECT_STREQ(host, "untouched");
        PasswordRecord out;
        memset(&out, 0, sizeof out);
        errno = 0;
        // Refused IDs read like a missing file: -1 with errno ENOENT.
        EXPECT_EQ(ReadPass(uid, &out), -1);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(WritePass(uid, &rec), -1);
        EXPECT_EQ(UpdatePass2(uid, &rec), -1);
        EXPECT_EQ(CreatePass(uid, "pw", 0, 1), -1);
        EXPECT_EQ(UpdatePass(uid, "pw", 0, 1), -1);
        EXPECT_EQ(TouchPass(uid), -1);
        UserInfo ui;
        EXPECT_EQ(uinfo_get(uid, &ui), -1);
        uinfo_free(&ui);
        memset(&ui, 0, sizeof ui);
        // The record carries a valid uid, so only the hostile target can make the store fail.
        ui.uid = strdup("a");
        EXPECT_EQ(uinfo_store(uid, &ui), -1);
        uinfo_free(&ui);
        EXPECT_EQ(updateAllUserInfoPwd(uid, &rec), -1);
        EXPECT_EQ(delAllUserInfo(uid), -1);
    }
    // TreeChanges gives an empty text when nothing under the root was created, changed or removed.
    EXPECT_EQ(twtest::TreeChanges(before, twtest::SnapshotTree(root.dir(), {root.path("log/error.log")})), "");
}

}  // namespace
