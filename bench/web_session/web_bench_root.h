// A private installation root for the web benchmarks: loaded configuration
// (the wrong-key lock-out on, as in production), one user with a password
// record, and a session file of n sessions.
#pragma once

#include <string>
#include <unistd.h>

#include "../support/process_compare.h"
#include "tarnwick_web.h"

namespace webbench {

constexpr const char *kUser = "alice@example.test";

struct WebRoot : benchproc::PrivateRoot {
    WebRoot() {
        setenv("REMOTE_ADDR", "192.0.2.7", 1);
        Write("/etc/tarnwick.conf",
              "MYHOSTNAME=mail.example.test\nMYDOMAIN=example.test\nDEFAULT_LANGUAGE=en\nCOOKIE_KEEPTIME=3600\n"
              "PREFERENCE_DEFAULT=20,1,0,1,0,0,0,600x400,0,0,0,5,0,0\n"
              "LOGIN_CHECK_TIME=10\nLOGIN_RETRY_TIMES=5\nLOGIN_LOCK_TIME=30\n");
        Write("/etc/lang.conf", "en\tus-ascii\tutf-8\t0\t0\t0\n");
        session_init();
        char home[TW_PATH_MAX];
        if (MakeDomainDir("example.test", nullptr) != 0 || MakeUserHome(kUser, home) != 0) abort();
        std::string rec(76, '\0');
        rec[68] = 1;
        WriteAbs(std::string(home) + "/.passwd", rec);
    }

    // n sessions (all valid); returns the key of the oldest, the last record
    // a check reaches.
    std::string MakeSessions(int n) const {
        std::string file = std::string(user_home(kUser)) + "/.sessions";
        unlink(file.c_str());
        std::string oldest;
        for (int i = 0; i < n; ++i) {
            const char *k = MUSER_SessCreate(kUser, MUSER_SESS_MULTI);
            if (!k) abort();
            if (i == 0) oldest = k;
        }
        return oldest;
    }
};

}  // namespace webbench
