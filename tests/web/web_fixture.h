// Fixture for the web tests: a loaded configuration, the process context
// of a request, and users with a password record in their homes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/host/clock.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"
#include "tarnwick_web.h"
#include "tw_test.h"

namespace webtest {

class WebTest : public twtest::RootTest {
protected:
    void SetUp() override {
        unsetenv("REMOTE_ADDR");
        unsetenv("HTTP_X_FORWARDED_FOR");
        root.WriteConf(Conf());
        twtest::WriteFile(root.path("etc/lang.conf"), "en\tus-ascii\tutf-8\t0\t5\t2\nde\tiso-8859-1\tutf-8\t1\t0\t0\n");
        session_init();
        ASSERT_NE(GINI, nullptr);
        ASSERT_EQ(MakeDomainDir("example.test", nullptr), 0);
        pref_setdefault();
    }

    // The clock is pinned by the request fixtures below; it never outlives
    // a test.
    void TearDown() override { tw::PinNowForTest(0); }

    // A request of uid from 192.0.2.7, at the pinned time now (0: the
    // real clock).
    void StartRequest(const char *uid, int64_t now = 0) {
        AddUser(uid);
        setenv("REMOTE_ADDR", "192.0.2.7", 1);
        tw::PinNowForTest(now);
    }

    virtual std::string Conf() const {
        return "MYHOSTNAME=mail.example.test\nMYDOMAIN=example.test\nCOOKIEDOMAIN=.example.test\n"
               "DEFAULT_LANGUAGE=en\nDEFAULT_CHARSET_ENC=us-ascii\nDEFAULT_CHARSET_WEB=utf-8\n"
               "COOKIE_KEEPTIME=3600\nPREFERENCE_DEFAULT=20,1,0,1,0,0,0,600x400,0,0,0,5,0,0\n";
    }

    // A user with a password record of the given level and extra quota,
    // written by the accounts library.
    std::string AddUser(const std::string &uid, uint8_t level = 3, uint32_t extra = 500) {
        char home[TW_PATH_MAX];
        EXPECT_EQ(MakeUserHome(uid.c_str(), home), 0) << uid;
        PasswordRecord rec;
        memset(&rec, 0, sizeof rec);
        strcpy(rec.crypted, "$1$abcdef$xxxxxxxxxxxxxxxxxxxxxx");
        rec.extra_quota = extra;
        rec.level = level;
        EXPECT_EQ(UpdatePass2(uid.c_str(), &rec), 0) << uid;
        return home;
    }

    std::string HomeOf(const std::string &uid) const { return user_home(uid.c_str()); }
    std::string ErrorLog() const { return twtest::ReadFile(root.path("log/error.log")); }
};

}  // namespace webtest
