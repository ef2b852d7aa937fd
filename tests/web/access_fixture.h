// Fixture of the access-check and built-in module tests: a configuration
// with a level that lacks the web service and a lock-out after three
// failures, accounts with real password hashes, request variables, and
// readers for the login history and the result record.
#pragma once

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "tarnwick_cgi.h"
#include "tarnwick_domains.h"
#include "tarnwick_mpam.h"
#include "tests/web/web_fixture.h"

namespace webtest {

class AccessTest : public WebTest {
protected:
    void SetUp() override {
        WebTest::SetUp();
        unsetenv("HTTP_COOKIE");
        unsetenv("PAM_OTP_TOKEN");
        setenv("REMOTE_ADDR", "192.0.2.7", 1);
        MAUTH_ProgNameReset();
        Request("");
    }

    // Levels 0-3 and 5 grant the web login (bit 1) and the daemon services
    // 2 and 64; level 4 only the daemon services; no level grants 0x800000. Three failures in ten minutes lock
    // the client out for ten minutes.
    std::string Conf() const override {
        return WebTest::Conf() + "LEVELS={67,0,0,0}{67,0,0,0}{67,0,0,0}{67,0,0,0}{66,0,0,0}{67,0,0,0}\n"
                                 "LOGIN_CHECK_TIME=10\nLOGIN_RETRY_TIMES=3\nLOGIN_LOCK_TIME=10\n";
    }

    // An account whose password is `password`, hashed by the accounts code.
    void AddAccount(const std::string &uid, const char *password, uint8_t level = 3) {
        AddUser(uid, level);
        ASSERT_EQ(UpdatePass(uid.c_str(), password, 500, level), 0);
    }

    // The web host `host` of the mail domain `domain`, whose primary host
    // is `primary`, in the domain and host tables.
    static void AddHost(const char *host, const char *domain, const char *primary) {
        DomainRecord d{};
        strcpy(d.domain, domain);
        strcpy(d.host, primary);
        ASSERT_EQ(DomainRecAdd(&d), 0);
        HostRecord h{};
        strcpy(h.host, host);
        strcpy(h.domain, domain);
        ASSERT_EQ(HostRecAdd(&h), 0);
        ASSERT_EQ(MakeDomainDir(domain, nullptr), 0);
    }

    // A GET request with this query string.
    static void Request(const std::string &query) {
        setenv("REQUEST_METHOD", "GET", 1);
        setenv("QUERY_STRING", query.c_str(), 1);
        MCGI_VarReset();
    }

    // The code of the latest success and of the latest failure in the
    // user's login history (0 when none).
    std::pair<int, int> LastCodes(const std::string &uid) const {
        std::string f = twtest::ReadFile(HomeOf(uid) + "/userlogin.log");
        if (f.size() < 3200) return {0, 0};
        return {static_cast<signed char>(f[99 * 16]), static_cast<signed char>(f[199 * 16])};
    }

    time_t PasswdTime(const std::string &uid) const {
        struct stat st {};
        stat((HomeOf(uid) + "/.passwd").c_str(), &st);
        return st.st_mtime;
    }

    // Marks the account suspended, as an administrator does: the mark on
    // the password file, then the record written (which also ends this
    // process's cached copy of it).
    void Suspend(const std::string &uid) const {
        PasswordRecord rec;
        memset(&rec, 0, sizeof rec);
        ASSERT_EQ(ReadPass(uid.c_str(), &rec), 0);
        ASSERT_EQ(chmod((HomeOf(uid) + "/.passwd").c_str(), 04600), 0);
        ASSERT_EQ(WritePass(uid.c_str(), &rec), 0);
    }

    // Sets the password file's times back an hour, so a touch shows.
    void AgePasswd(const std::string &uid) const {
        struct timeval old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        utimes((HomeOf(uid) + "/.passwd").c_str(), old);
    }
};

}  // namespace webtest
