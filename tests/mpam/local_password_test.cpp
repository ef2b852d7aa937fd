// The local password file brought in line by the access check when a
// module of the chain asks for it: result flag 2 stores the chain's
// password hashed afresh, flag 3 stores it as a ready hash, but only a
// real hash of a known form that fits the record.
#include <cstring>
#include <sys/stat.h>

#include "tests/web/access_fixture.h"

namespace {

constexpr char kUser[] = "alice@example.test";

class LocalPasswordTest : public webtest::AccessTest {
protected:
    void SetUp() override {
        AccessTest::SetUp();
        AddAccount(kUser, "secret");
        std::string dir = root.path("pam_modules");
        twtest::MakeDirs(dir);
        chmod(dir.c_str(), 0755);
        twtest::WriteFile(dir + "/test_pam_module.so", twtest::ReadFile(TEST_PAM_MODULE), 0755);
        chmod((dir + "/test_pam_module.so").c_str(), 0755);
    }

    // A daemon check through the test module, which accepts anybody and
    // hands over `passwd` with result flag `flag`.
    int Check(int flag, const std::string &passwd) const {
        twtest::WriteFile(root.path("etc/daemon_pam.conf"),
                          "<all>\nProgram = *\nModule = pam auth requisite 1 test_pam_module.so NONE flag=" +
                              std::to_string(flag) + " passwd=" + passwd + "\n</all>\n");
        int access = 2;
        return MAUTH_AccessChk(kUser, "anything", &access, nullptr);
    }

    std::string Record() const { return twtest::ReadFile(HomeOf(kUser) + "/.passwd"); }
};

TEST_F(LocalPasswordTest, ReadyHashIsStoredOnlyWhenItIsOne) {
    const std::string h22(22, 'a'), h43(43, 'B'), h86(86, 'c');
    struct Case {
        std::string hash;
        bool stored;
    } cases[] = {
        {"$1$abcdefgh$" + h22, true},
        {"$1$ab$" + h22, true},
        {"abJnggxhB/yWI", true},  // traditional DES
        {"$5$0123456789abcdef$" + h43, true},
        {"$5$rounds=5000$salt$" + h43, true},
        {"$5$rounds=50000$salt$" + h43, false},  // 64 characters: does not fit
        {"$5$rounds=$salt$" + h43, false},
        {"$6$salt$" + h86, false},
        {"$1$abcdefghi$" + h22, false},  // salt too long
        {"$1$abcdefgh$" + h22 + "x", false},
        {"$1$ab;cd$" + h22, false},
        {"$2$abcdefgh$" + h22, false},
        {"plaintext", false},
        {"abJnggxhB/yW!", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hash);
        std::string before = Record();
        truncate(root.path("log/error.log").c_str(), 0);
        EXPECT_EQ(Check(3, c.hash), 0);
        std::string after = Record();
        if (c.stored) {
            EXPECT_EQ(std::string(after.c_str()), c.hash);
            EXPECT_EQ(after.substr(64), before.substr(64));  // quota, level and flags kept
        } else {
            EXPECT_EQ(after, before);
            EXPECT_NE(ErrorLog().find("MAUTH_AccessChk:not a password hash, local passwd kept(alice@example.test)"),
                      std::string::npos);
        }
    }
}

TEST_F(LocalPasswordTest, PasswordIsStoredHashedAfresh) {
    EXPECT_EQ(Check(2, "newsecret"), 0);
    EXPECT_EQ(passwd_chk(kUser, "newsecret"), 0);
    EXPECT_EQ(passwd_chk(kUser, "secret"), -2);
    PasswordRecord rec;
    ASSERT_EQ(ReadPass(kUser, &rec), 0);
    EXPECT_EQ(rec.level, 3);
    EXPECT_EQ(rec.extra_quota, 500u);
}

}  // namespace
