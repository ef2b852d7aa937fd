// `tarnwick config`: the shared system configuration as loaded, a user's
// home directory, and re-reading tarnwick.conf into the segment.
#include <cstring>

#include "tarnwick_foundation.h"
#include "tools/tarnwick/cli.h"

namespace twcli {
namespace {

constexpr char kWhat[] = "config";

void PrintConfig(const IniRecord &r) {
    // loaded comes first, so the output shows whether the values below come from tarnwick.conf.
    printf("loaded=%d\n", r.loaded);
    printf("MYHOSTNAME=%s\nMYDOMAIN=%s\nCOOKIEDOMAIN=%s\n", r.MYHOSTNAME, r.MYDOMAIN, r.COOKIEDOMAIN);
    printf("DEFAULT_LANGUAGE=%s\nDEFAULT_CHARSET_WEB=%s\n", r.DEFAULT_LANGUAGE, r.DEFAULT_CHARSET_WEB);
    printf("MAX_FOLDER=%d\nCOOKIE_KEEPTIME=%d\nWEB_MULTI_LOGIN=%d\n", r.MAX_FOLDER, r.COOKIE_KEEPTIME, r.WEB_MULTI_LOGIN);
    printf("LOGIN_CHECK_TIME=%d\nLOGIN_RETRY_TIMES=%d\nLOGIN_LOCK_TIME=%d\n", r.LOGIN_CHECK_TIME, r.LOGIN_RETRY_TIMES,
           r.LOGIN_LOCK_TIME);
    // LEVEL0 to LEVEL5: the first six level records are printed, one line each.
    for (int i = 0; i < 6; ++i) {
        const LevelRecord &l = r.levels[i];
        printf("LEVEL%d=priv %d quota %d mailsize %d out_mailsize %d attachsize %d\n", i, l.priv, l.quota, l.mailsize,
               l.out_mailsize, l.attachsize);
    }
}

// Attaches without requiring a loaded configuration: showing that none is
// loaded, and loading it, are this command's business.
bool AttachAny() {
    // A negative StartIni means the segment could not be attached; unlike Attach, an unloaded
    // configuration still counts as success here.
    if (StartIni() >= 0) return true;
    Fail(kWhat, "cannot attach the configuration segment (root %s)", TW_Root());
    return false;
}

int Run(int argc, char **argv) {
    // argc includes the subcommand's own name, so more than two arguments can match no form.
    if (argc > 3) return Usage(kConfigCommand);
    if (argc == 2 && !strcmp(argv[1], "reload")) {
        if (!AttachAny()) return kFail;
        // Only a return of 1 counts as a successful reload; every other value is reported as a
        // failed load.
        if (ReloadIni() != 1) return Fail(kWhat, "tarnwick.conf could not be loaded; the segment is unchanged");
        puts("reloaded");
        return kOk;
    }
    if (argc == 3 && !strcmp(argv[1], "home")) {
        // The home form needs a loaded configuration and an accepted ID, so user_home is never
        // asked about a refused ID.
        if (!Attach(kWhat) || !UserIDAccepted(kWhat, argv[2])) return kFail;
        puts(user_home(argv[2]));
        return kOk;
    }
    if (argc != 1) return Usage(kConfigCommand);
    if (!AttachAny()) return kFail;
    PrintConfig(*GINI);
    // The values are printed even when nothing is loaded, then the exit is kFail, so a script sees
    // both the state and the failure.
    return GINI->loaded ? kOk : Fail(kWhat, "tarnwick.conf is not loaded");
}

}  // namespace

const Command kConfigCommand = {
    "config", "show the loaded configuration, a home, or reload it",
    "usage: tarnwick config                 print the loaded configuration\n"
    "       tarnwick config home USER       print the user's home directory\n"
    "       tarnwick config reload          re-read etc/tarnwick.conf into the segment\n"
    "Exit status: 0 success, 1 not loaded, refused ID or failed reload, 2 usage.\n",
    Run,
};

}  // namespace twcli
