// twconfig: shows the shared system configuration.
//   twconfig              attach (loading tarnwick.conf if needed) and print
//                         the main fields
//   twconfig home <uid>   print the user's home directory
//   twconfig reload       re-read tarnwick.conf into the segment
#include <cstdio>
#include <cstring>

#include "tarnwick_foundation.h"

namespace {

// Exit status 2 marks a usage error; failures return 1.
int Usage() {
    fputs("usage: twconfig [home <uid> | reload]\n", stderr);
    return 2;
}

void PrintConfig(const IniRecord &r) {
    printf("loaded=%d\n", r.loaded);
    printf("MYHOSTNAME=%s\nMYDOMAIN=%s\nCOOKIEDOMAIN=%s\n", r.MYHOSTNAME, r.MYDOMAIN, r.COOKIEDOMAIN);
    printf("DEFAULT_LANGUAGE=%s\nDEFAULT_CHARSET_WEB=%s\n", r.DEFAULT_LANGUAGE, r.DEFAULT_CHARSET_WEB);
    printf("MAX_FOLDER=%d\nCOOKIE_KEEPTIME=%d\nWEB_MULTI_LOGIN=%d\n", r.MAX_FOLDER, r.COOKIE_KEEPTIME, r.WEB_MULTI_LOGIN);
    printf("LOGIN_CHECK_TIME=%d\nLOGIN_RETRY_TIMES=%d\nLOGIN_LOCK_TIME=%d\n", r.LOGIN_CHECK_TIME, r.LOGIN_RETRY_TIMES,
           r.LOGIN_LOCK_TIME);
    // Prints six level records, numbered 0 to 5.
    for (int i = 0; i < 6; ++i) {
        const LevelRecord &l = r.levels[i];
        printf("LEVEL%d=priv %d quota %d mailsize %d out_mailsize %d attachsize %d\n", i, l.priv, l.quota, l.mailsize,
               l.out_mailsize, l.attachsize);
    }
}

}  // namespace

int main(int argc, char **argv) {
    // More than two arguments are refused before anything is attached.
    if (argc > 3) return Usage();
    int rc = StartIni();
    if (rc < 0) {
        fprintf(stderr, "twconfig: cannot attach the configuration segment\n");
        return 1;
    }
    if (argc == 1) {
        PrintConfig(*GINI);
        // Attaching can succeed while no configuration is loaded; the fields are printed anyway
        // and the exit status is 1.
        return GINI->loaded ? 0 : 1;
    }
    if (strcmp(argv[1], "home") == 0 && argc == 3) {
        const char *home = user_home(argv[2]);
        // An empty home string means user_home refused the ID.
        if (!*home) {
            fprintf(stderr, "twconfig: refused user ID\n");
            return 1;
        }
        puts(home);
        return 0;
    }
    if (strcmp(argv[1], "reload") == 0 && argc == 2) {
        int r = ReloadIni();
        // The raw ReloadIni code is printed; only 1 counts as a successful reload.
        printf("reload=%d\n", r);
        return r == 1 ? 0 : 1;
    }
    return Usage();
}
