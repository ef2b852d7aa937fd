// Account lifecycle: the deny list, creation with its directories, files,
// flag and log line, rollback, removal, and two processes creating the same
// account at once.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/host/locked_file.h"
#include "tests/accounts/accounts_fixture.h"
#include "child.h"
#include "tarnwick_mailstore.h"

namespace {

class LifecycleTest : public acctest::AccountsTest {
protected:
    std::string DomainFile(const std::string &name) {
        char dir[TW_PATH_MAX];
        GetDomainDir("localdomain", dir);
        return std::string(dir) + "/" + name;
    }
    std::string Log(const char *rel) { return twtest::Exists(root.path(rel)) ? twtest::ReadFile(root.path(rel)) : ""; }
};

TEST_F(LifecycleTest, DenyListMatchesWholeNamesInAnyCase) {
    twtest::WriteFile(DomainFile("denyacc.list"),
                      "  admin #reserved\n"
                      "root2\n"
                      "#postmaster\n"
                      "\tabuse\r\n"
                      "web\tmaster\n"
                      "last");
    struct Case {
        const char *uid;
        int listed;
    };
    const Case cases[] = {
        {"admin", 1}, {"Admin@localdomain", 1}, {"ADMIN", 1},  // homes are lower-cased
        {"root", 0},  {"root2", 1},                             // a longer listed name is another name
        {"postmaster", 0},                                      // commented out
        {"abuse", 1},                                           // ends at CR
        {"web", 1},   {"master", 0},                            // a tab ends the name
        {"last", 1},  {"las", 0},   {"admin@other.test", 0},    // another domain's list
    };
    for (const Case &c : cases) EXPECT_EQ(user_stopmatch(c.uid), c.listed) << c.uid;
    unlink(DomainFile("denyacc.list").c_str());
    EXPECT_EQ(user_stopmatch("admin"), 0);
}

TEST_F(LifecycleTest, CreateMakesTheAccountAndRemoveTakesItAway) {
    twtest::WriteFile(DomainFile("passwd_policy.conf"), "change_at_first_login = 1\n");
    setenv("REMOTE_ADDR", "192.0.2.7", 1);
    UserInfo ui{};
    char email[] = "d@example.test", name[] = "Dee\nX", city[] = "Oslo";
    ui.email = email;
    ui.name = name;
    ui.city = city;
    ASSERT_EQ(user_create("dee", "pw-dee", "my\nhint", 5, 2, &ui), 0);
    std::string home = Home("dee");
    for (const char *dir : {"MSGS", "@.address"}) EXPECT_EQ(ModeOf(home + "/" + dir), 0700) << dir;
    EXPECT_EQ(ModeOf(home + "/.hint"), 0600);
    EXPECT_EQ(twtest::ReadFile(home + "/.hint"), "my\nhint");
    PasswordRecord rec;
    ASSERT_EQ(ReadPass("dee", &rec), 0);
    EXPECT_EQ(password_compare("dee", "pw-dee", rec.crypted), 1);
    EXPECT_EQ(rec.extra_quota, 5u);
    EXPECT_EQ(rec.level, 2);
    EXPECT_EQ(MPWP_PasswdExpire("dee"), 1);  // must change at first login
    // A line break in a user field cannot start a forged log line.
    EXPECT_EQ(Log("log/userreg.log"), "[CREATE] dee d@example.test Dee?X 1   Oslo [192.0.2.7]\n");

    // A second creation changes nothing.
    ASSERT_EQ(user_create("DEE", "other", nullptr, 0, 1, nullptr), 1);
    ASSERT_EQ(ReadPass("dee", &rec), 0);
    EXPECT_EQ(password_compare("dee", "pw-dee", rec.crypted), 1);

    // Removal: application record, agent files, home and a log line.
    twtest::MakeDirs(root.path("agent/UserQuery/d"));
    twtest::WriteFile(root.path("agent/UserQuery/d/N_dee"), "n");
    std::string apply(3 * 3460, '\0');
    memcpy(&apply[388], "amy", 3);
    memcpy(&apply[3460 + 388], "dee", 3);
    memcpy(&apply[2 * 3460 + 388], "zed", 3);
    twtest::WriteFile(DomainFile("APPLY.DB"), apply, 0600);
    setenv("HTTP_X_FORWARDED_FOR", "10.0.0.1, 10.0.0.2", 1);
    EXPECT_EQ(user_remove("dee"), 1);
    unsetenv("HTTP_X_FORWARDED_FOR");
    EXPECT_FALSE(twtest::Exists(home));
    EXPECT_FALSE(twtest::Exists(root.path("agent/UserQuery/d/N_dee")));
    std::string left = twtest::ReadFile(DomainFile("APPLY.DB"));
    ASSERT_EQ(left.size(), 2u * 3460);
    EXPECT_STREQ(&left[3460 + 388], "zed");  // the last record took the freed slot
    EXPECT_NE(Log("log/userreg.log").find("[DELETE] dee 10.0.0.1, 10.0.0.2 [192.0.2.7]\n"), std::string::npos);
    EXPECT_EQ(user_remove("dee"), 0);
    EXPECT_EQ(delApplyUser("dee"), -1);
    unsetenv("REMOTE_ADDR");
}

TEST_F(LifecycleTest, FailedCreationRollsBack) {
    // A leftover home whose "@.address" is a file: the directory cannot be
    // made, so the home goes and the answer is 3.
    ASSERT_EQ(MakeUserHome("eve", nullptr), 0);
    twtest::WriteFile(Home("eve") + "/@.address", "x");
    EXPECT_EQ(user_create("eve", "pw", nullptr, 0, 1, nullptr), 3);
    EXPECT_FALSE(twtest::Exists(Home("eve")));
    EXPECT_EQ(user_exist("eve"), 0);
    EXPECT_NE(Log("log/error.log").find("Register eve error, rollback done!"), std::string::npos);
    EXPECT_EQ(Log("log/userreg.log"), "");

    // A user ID that would leave the user tree is refused without a trace.
    EXPECT_EQ(user_create("../x", "pw", nullptr, 0, 1, nullptr), 3);
    EXPECT_EQ(user_remove("../x"), 0);
    // Afterwards a clean creation works.
    EXPECT_EQ(user_create("eve", "pw", nullptr, 0, 1, nullptr), 0);
    EXPECT_EQ(user_exist("eve"), 1);
    EXPECT_EQ(MPWP_PasswdExpire("eve"), 0);  // no first-login flag without the policy
}

// An empty password file is a creation's claim. While its lock is held the
// creation is under way and a second one answers "exists"; once nobody
// holds it (the creator stopped) the next creation takes it over and makes
// the account whole, without the stopped attempt's hint.
TEST_F(LifecycleTest, StoppedCreationIsTakenOverOneUnderWayIsNot) {
    ASSERT_EQ(MakeUserHome("fay", nullptr), 0);
    twtest::WriteFile(PassFile("fay"), "");
    twtest::WriteFile(Home("fay") + "/.hint", "the stopped attempt's hint");
    {
        tw::LockedFile under_way;
        ASSERT_TRUE(under_way.open(PassFile("fay").c_str(), O_RDWR, 0, MFILE_LOCK_EX));
        EXPECT_EQ(twtest::RunInChild([] { return user_create("fay", "pw-fay", nullptr, 0, 1, nullptr); }), 1);
        EXPECT_EQ(twtest::ReadFile(PassFile("fay")), "");
    }
    EXPECT_EQ(twtest::RunInChild([] { return user_create("fay", "pw-fay", nullptr, 0, 1, nullptr); }), 0);
    PasswordRecord rec;
    ASSERT_EQ(ReadPass("fay", &rec), 0);
    EXPECT_EQ(password_compare("fay", "pw-fay", rec.crypted), 1);
    EXPECT_FALSE(twtest::Exists(Home("fay") + "/.hint"));
    EXPECT_NE(Log("log/error.log").find("fay: taking over a stopped creation"), std::string::npos);
    // A whole account is never taken over.
    EXPECT_EQ(user_create("fay", "other", nullptr, 0, 1, nullptr), 1);
    ASSERT_EQ(ReadPass("fay", &rec), 0);
    EXPECT_EQ(password_compare("fay", "pw-fay", rec.crypted), 1);
}

TEST_F(LifecycleTest, ConcurrentCreationsLeaveOneWholeAccount) {
    for (int round = 0; round < 10; ++round) {
        std::string uid = "race" + std::to_string(round);
        twtest::Pipe go;
        pid_t kids[2];
        for (int k = 0; k < 2; ++k) {
            kids[k] = fork();
            ASSERT_GE(kids[k], 0);
            if (kids[k] == 0) {
                go.Receive();
                std::string pw = "pw-" + std::to_string(k);
                _exit(user_create(uid.c_str(), pw.c_str(), "hint", 0, 1, nullptr));
            }
        }
        go.Release(2);
        int results[2];
        for (int k = 0; k < 2; ++k) {
            int status = 0;
            ASSERT_EQ(waitpid(kids[k], &status, 0), kids[k]);
            ASSERT_TRUE(WIFEXITED(status));
            results[k] = WEXITSTATUS(status);
        }
        EXPECT_EQ(results[0] + results[1], 1) << uid << ": " << results[0] << " " << results[1];
        PasswordRecord rec;
        ASSERT_EQ(ReadPass(uid.c_str(), &rec), 0) << uid;
        int winner = results[0] == 0 ? 0 : 1;
        EXPECT_EQ(password_compare(uid.c_str(), ("pw-" + std::to_string(winner)).c_str(), rec.crypted), 1);
        for (const char *dir : {"/MSGS", "/@.address"}) EXPECT_EQ(ModeOf(Home(uid) + dir), 0700);
        std::string log = Log("log/userreg.log");
        size_t first = log.find("[CREATE] " + uid + " ");
        EXPECT_NE(first, std::string::npos);
        EXPECT_EQ(log.find("[CREATE] " + uid + " ", first + 1), std::string::npos);
    }
}

}  // namespace
