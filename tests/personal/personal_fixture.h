// Fixture of the address-book, group, signature and vCard tests: a root
// with a configuration, the user alice@example.test with a home and her
// preferences loaded, an English message file and form directory.
#pragma once

#include <cstring>
#include <string>

#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"
#include "tw_test.h"

namespace twtest {

class PersonalTest : public RootTest {
protected:
    void SetUp() override {
        root.WriteConf("MYHOSTNAME=mail.example.test\nMYDOMAIN=example.test\nDEFAULT_LANGUAGE=en\n"
                       "DEFAULT_CHARSET_ENC=us-ascii\nDEFAULT_CHARSET_WEB=utf-8\nDEFAULT_CHARSET_IS8BIT=0\n");
        WriteFile(root.path("etc/lang.conf"), "en\tus-ascii\tutf-8\t0\t5\t2\n");
        WriteFile(root.path("etc/message.en"), "DEFAULT_CATEGORY=Family\t \tFriends \n");
        MakeDirs(root.path("httpd/form/en/np"));
        session_init();
        ASSERT_EQ(MakeDomainDir("example.test", nullptr), 0);
        ASSERT_EQ(MakeUserHome(kUser, home), 0);
        strcpy(session.user_id, "alice");
        strcpy(session.user_addr, kUser);
        strcpy(session.login_addr, kUser);
        load_pref(kUser);
        TW_FormDirSet("en");
    }
    std::string Home(const std::string &file) const { return std::string(home) + "/" + file; }
    std::string Book(const std::string &file) const { return Home("@.address/" + file); }

    static constexpr const char *kUser = "alice@example.test";
    char home[TW_PATH_MAX] = "";
};

}  // namespace twtest
