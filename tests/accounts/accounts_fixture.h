// Shared fixture of the accounts tests: a private root whose configuration
// names the default domain, that domain's directory, and helpers to make
// accounts and look at their files.
#pragma once

#include <string>
#include <sys/stat.h>

#include "tarnwick_accounts.h"
#include "tw_test.h"

namespace acctest {

class AccountsTest : public twtest::RootTest {
protected:
    void SetUp() override {
        root.WriteConf("MYHOSTNAME=mail.test\nMYDOMAIN=localdomain\n");
        ASSERT_EQ(StartIni(), 1);
        ASSERT_EQ(MakeDomainDir("localdomain", nullptr), 0);
    }

    // Creates the home and a password file (so the account exists).
    void MakeAccount(const std::string &uid, const char *passwd = "secret") {
        ASSERT_EQ(MakeUserHome(uid.c_str(), nullptr), 0) << uid;
        ASSERT_EQ(CreatePass(uid.c_str(), passwd, 0, 1), 0) << uid;
    }

    std::string Home(const std::string &uid) { return user_home(uid.c_str()); }
    std::string PassFile(const std::string &uid) { return Home(uid) + "/.passwd"; }
    std::string UserInfoFile(const std::string &uid) { return Home(uid) + "/.userinfo"; }
    std::string UserDb(const std::string &domain = "localdomain") {
        char dir[TW_PATH_MAX];
        GetDomainDir(domain.c_str(), dir);
        return std::string(dir) + "/USER.DB";
    }
    void WriteRoduva(const std::string &text) { twtest::WriteFile(root.path("etc/roduva.conf"), text); }

    static mode_t ModeOf(const std::string &path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

}  // namespace acctest
