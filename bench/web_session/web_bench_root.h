// A private installation root for the web benchmarks: loaded configuration,
// one user with a password record, and a session file of n sessions.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/ipc.h>
#include <sys/random.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include "tarnwick_foundation.h"
#include "tarnwick_web.h"

namespace webbench {

constexpr const char *kUser = "alice@example.test";

struct WebRoot {
    std::string dir;
    int key = 0;

    WebRoot() {
        char tmpl[] = "/tmp/twwb.XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        dir = tmpl;
        unsigned r = 0;
        if (getrandom(&r, sizeof r, 0) != sizeof r) abort();
        key = 0x10000000 + static_cast<int>(r % 0x60000000u);
        setenv("TARNWICK_ROOT", dir.c_str(), 1);
        setenv("TARNWICK_SHM_KEY", std::to_string(key).c_str(), 1);
        setenv("REMOTE_ADDR", "192.0.2.7", 1);
        TW_RootReload();
        for (const char *sub : {"/etc", "/log", "/usr"}) mkdir((dir + sub).c_str(), 0700);
        Write("/etc/tarnwick.conf",
              "MYHOSTNAME=mail.example.test\nMYDOMAIN=example.test\nDEFAULT_LANGUAGE=en\nCOOKIE_KEEPTIME=3600\n"
              "PREFERENCE_DEFAULT=20,1,0,1,0,0,0,600x400,0,0,0,5,0,0\n");
        Write("/etc/lang.conf", "en\tus-ascii\tutf-8\t0\t0\t0\n");
        session_init();
        char home[TW_PATH_MAX];
        if (MakeDomainDir("example.test", nullptr) != 0 || MakeUserHome(kUser, home) != 0) abort();
        std::string rec(76, '\0');
        rec[68] = 1;
        WriteAbs(std::string(home) + "/.passwd", rec);
    }
    ~WebRoot() {
        CloseIni();
        int id = shmget(key, 0, 0);
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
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

    void Write(const std::string &rel, const std::string &text) const { WriteAbs(dir + rel, text); }
    static void WriteAbs(const std::string &path, const std::string &text) {
        FILE *f = fopen(path.c_str(), "w");
        if (!f || fwrite(text.data(), 1, text.size(), f) != text.size()) abort();
        fclose(f);
    }
};

}  // namespace webbench
