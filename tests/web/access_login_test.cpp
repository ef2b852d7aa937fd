// The web login and the daemon check through MAUTH_AccessChk(NLog) with the
// built-in configurations: what the caller gets back (result, access type,
// result record), what the login history records, the lock-out before the
// password, the level check, and the choice of the configuration file.
#include <cstring>
#include <sys/time.h>

#include "tests/web/access_fixture.h"

namespace webtest {
namespace {

using twtest::WriteFile;

TEST_F(AccessTest, WebLoginByRequestVariables) {
    AddAccount("alice@example.test", "secret");
    struct Case {
        const char *query;
        int rc;
        int return_value;
        uint32_t set_cookie;
        std::pair<int, int> codes;  // latest success, latest failure
    } cases[] = {
        {"USERID=alice&PASSWD=secret", 0, 0, 1, {1, 0}},
        {"USERID=alice%40example.test&PASSWD=secret", 0, 0, 1, {1, 0}},
        {"USERID=alice&PASSWD=wrong", -2, 1, 0, {0, 64}},
        {"USERID=alice&PASSWD=", -2, 5, 0, {0, 64}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        unlink((HomeOf("alice@example.test") + "/userlogin.log").c_str());
        Request(c.query);
        int access = 1;
        MPAM_RESULT res;
        memset(&res, 0xAB, sizeof res);
        EXPECT_EQ(MAUTH_AccessChkNLog(nullptr, nullptr, &access, nullptr, 0, &res), c.rc) << ErrorLog();
        EXPECT_STREQ(res.module, "pam_passwd");
        EXPECT_EQ(res.return_value, c.return_value);
        EXPECT_EQ(res.flags[0], c.set_cookie);
        // The completed ID is the one checked and the one the history names.
        EXPECT_STREQ(session.user_addr, "alice@example.test");
        EXPECT_EQ(access, c.rc == 0 ? 3 : 1);
        EXPECT_EQ(LastCodes("alice@example.test"), c.codes);
    }
}

TEST_F(AccessTest, UnknownUserAndMissingUserAreTold) {
    Request("USERID=nobody&PASSWD=x");
    int access = 1;
    MPAM_RESULT res;
    EXPECT_EQ(MAUTH_AccessChk(nullptr, nullptr, &access, &res), -2);
    EXPECT_STREQ(res.module, "pam_passwd");
    EXPECT_EQ(res.return_value, 2);

    // Without a user ID the lock-out check refuses first.
    Request("PASSWD=x");
    EXPECT_EQ(MAUTH_AccessChk(nullptr, nullptr, &access, &res), -2);
    EXPECT_STREQ(res.module, "pam_attack");
    EXPECT_EQ(res.return_value, 1);
}

TEST_F(AccessTest, LockedOutUserIsRefusedBeforeThePassword) {
    AddAccount("bob@example.test", "secret");
    Request("USERID=bob&PASSWD=wrong");
    for (int i = 0; i < 3; ++i) {
        int access = 1;
        EXPECT_EQ(MAUTH_AccessChkNLog(nullptr, nullptr, &access, nullptr, 0, nullptr), -2);
    }
    std::string history = twtest::ReadFile(HomeOf("bob@example.test") + "/userlogin.log");
    AgePasswd("bob@example.test");
    time_t before = PasswdTime("bob@example.test");

    // The right password now: refused by the lock-out, the password module
    // never ran, and the refusal is no new attempt in the history.
    Request("USERID=bob&PASSWD=secret");
    int access = 1;
    MPAM_RESULT res;
    EXPECT_EQ(MAUTH_AccessChkNLog(nullptr, nullptr, &access, nullptr, 0, &res), -2);
    EXPECT_STREQ(res.module, "pam_attack");
    EXPECT_EQ(res.return_value, 2);
    EXPECT_EQ(twtest::ReadFile(HomeOf("bob@example.test") + "/userlogin.log"), history);
    EXPECT_EQ(PasswdTime("bob@example.test"), before);
}

TEST_F(AccessTest, LevelWithoutTheServiceIsRefusedAndThePasswordFileUntouched) {
    AddAccount("carol@example.test", "secret", 4);
    AgePasswd("carol@example.test");
    time_t before = PasswdTime("carol@example.test");
    std::string record = twtest::ReadFile(HomeOf("carol@example.test") + "/.passwd");

    Request("USERID=carol&PASSWD=secret");
    int access = 1;
    MPAM_RESULT res;
    EXPECT_EQ(MAUTH_AccessChkNLog(nullptr, nullptr, &access, nullptr, 0, &res), -3);
    EXPECT_EQ(access, 1);
    EXPECT_EQ(res.return_value, 0);  // the chain itself passed
    EXPECT_EQ(PasswdTime("carol@example.test"), before);
    EXPECT_EQ(twtest::ReadFile(HomeOf("carol@example.test") + "/.passwd"), record);
    EXPECT_EQ(LastCodes("carol@example.test"), std::make_pair(0, 0));

    // The daemon service of the same level passes, through the caller's
    // record, and the level comes back in the access type.
    access = 2;
    EXPECT_EQ(MAUTH_AccessChkNLog("carol@example.test", "secret", &access, nullptr, 0, &res), 0);
    EXPECT_EQ(access, 4);
    EXPECT_GT(PasswdTime("carol@example.test"), before);
    EXPECT_EQ(LastCodes("carol@example.test").first, 2);
}

TEST_F(AccessTest, HistoryCodesByServiceAndAddress) {
    AddAccount("dave@example.test", "secret");
    struct Case {
        int service;
        const char *address;
        const char *password;
        int rc;
        std::pair<int, int> codes;
    } cases[] = {
        {2, nullptr, "secret", 0, {2, 0}},         {2, nullptr, "bad", -2, {0, 65}},
        {64, nullptr, "secret", 0, {3, 0}},        {64, nullptr, "bad", -2, {0, 66}},
        {0x800000, nullptr, "secret", -3, {0, 0}},  // no level grants it: nothing recorded
        {1, "192.0.2.9", "secret", 0, {5, 0}},     {1, "192.0.2.9", "bad", -2, {0, 67}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.service);
        unlink((HomeOf("dave@example.test") + "/userlogin.log").c_str());
        int access = c.service;
        EXPECT_EQ(MAUTH_AccessChkNLog("dave@example.test", c.password, &access, c.address, 0, nullptr), c.rc);
        EXPECT_EQ(LastCodes("dave@example.test"), c.codes);
    }
    EXPECT_STREQ(getenv("REMOTE_ADDR"), "192.0.2.9");
}

TEST_F(AccessTest, OneTimeTokenLoginLeavesNoSuccessEntry) {
    AddAccount("erin@example.test", "secret");
    setenv("PAM_OTP_TOKEN", "1", 1);
    Request("USERID=erin&PASSWD=secret");
    int access = 1;
    EXPECT_EQ(MAUTH_AccessChkNLog(nullptr, nullptr, &access, nullptr, 0, nullptr), 0);
    EXPECT_EQ(LastCodes("erin@example.test"), std::make_pair(0, 0));
}

// The web login without a password reads cgi_login_pam.conf; with a
// password the same call reads daemon_pam.conf; a file that does not parse
// is a system error.
TEST_F(AccessTest, ConfigurationFileByCase) {
    AddAccount("alice@example.test", "secret");
    WriteFile(root.path("etc/cgi_login_pam.conf"),
              "<deny>\nProgram = *\nModule = pam auth requisite 1 pam_deny NONE\n</deny>\n");
    Request("USERID=alice&PASSWD=secret");
    int access = 1;
    MPAM_RESULT res;
    EXPECT_EQ(MAUTH_AccessChk(nullptr, nullptr, &access, &res), -2);
    EXPECT_STREQ(res.module, "");  // pam_deny names no return value

    access = 1;
    EXPECT_EQ(MAUTH_AccessChk("alice@example.test", "secret", &access, &res), 0);
    EXPECT_STREQ(res.module, "pam_passwd");

    WriteFile(root.path("etc/daemon_pam.conf"), "<broken>\nProgram = *\n");
    access = 2;
    EXPECT_EQ(MAUTH_AccessChk("alice@example.test", "secret", &access, &res), -5);
    EXPECT_NE(ErrorLog().find("MAUTH_AccessChk -- Init MPAM error ("), std::string::npos);
}

TEST_F(AccessTest, MissingPasswordFileForTheLevelCheck) {
    WriteFile(root.path("etc/daemon_pam.conf"),
              "<all>\nProgram = *\nModule = pam auth requisite 1 pam_permit NONE\n</all>\n");
    int access = 2;
    EXPECT_EQ(MAUTH_AccessChk("ghost@example.test", "x", &access, nullptr), -1);
    EXPECT_NE(ErrorLog().find("MAUTH_AccessChk -- .passwd not found for level checking  error (ghost@example.test:-1)"),
              std::string::npos);
}

// A suspended account is refused on every path: by the password module,
// and by the level check when another module let it through.
TEST_F(AccessTest, SuspendedAccountStaysOut) {
    AddAccount("fred@example.test", "secret");
    Suspend("fred@example.test");
    int access = 2;
    MPAM_RESULT res;
    EXPECT_EQ(MAUTH_AccessChk("fred@example.test", "secret", &access, &res), -2);
    EXPECT_EQ(res.return_value, 3);

    WriteFile(root.path("etc/daemon_pam.conf"),
              "<all>\nProgram = *\nModule = pam auth requisite 1 pam_permit NONE\n</all>\n");
    access = 2;
    EXPECT_EQ(MAUTH_AccessChk("fred@example.test", "secret", &access, &res), -5);
    EXPECT_EQ(access, 2);
}

TEST(AccessProgramName, RegisterCopiesAndClears) {
    MAUTH_ProgNameSet("webmail");
    EXPECT_STREQ(MAUTH_ProgNameGet(), "webmail");
    std::string longer(200, 'p');
    MAUTH_ProgNameSet(longer.c_str());
    EXPECT_EQ(strlen(MAUTH_ProgNameGet()), 127u);
    MAUTH_ProgNameReset();
    EXPECT_STREQ(MAUTH_ProgNameGet(), "");
}

}  // namespace
}  // namespace webtest
