// `tarnwick user add|del|passwd|suspend|list`: accounts of the installation.
// Passwords come from standard input (one line), never from the command
// line, where every user of the host could read them.
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "foundation/storage_layout.h"
#include "tarnwick_accounts.h"
#include "tarnwick_domains.h"
#include "tarnwick_folders.h"
#include "tarnwick_foundation.h"
#include "tarnwick_mailstore.h"
#include "tools/tarnwick/account_walk.h"
#include "tools/tarnwick/cli.h"

namespace twcli {
namespace {

constexpr char kWhat[] = "user";

// The domain of uid (MYDOMAIN for a bare name) must be in the domain table.
bool DomainKnown(const char *uid) {
    char user[256], domain[256];
    if (GetIDDomain(uid, user, domain) != 0) snprintf(domain, sizeof domain, "%s", GINI->MYDOMAIN);
    DomainRecord rec;
    // Only a return of 0 from DomainRecFind counts as a known domain; any other code refuses the
    // ID.
    if (DomainRecFind(domain, &rec) == 0) return true;
    Fail(kWhat, "no such domain: %s (add it with: tarnwick domain add)", domain);
    return false;
}

// Reports the missing line itself, so callers only need to return kFail.
bool ReadPassword(std::string &password) {
    if (ReadSecretLine(password)) return true;
    Fail(kWhat, "no password on standard input");
    return false;
}

int Add(const char *uid, int level) {
    // The ID and domain checks come before the password is read, so a refused ID fails without
    // consuming standard input.
    if (!UserIDAccepted(kWhat, uid)) return kFail;
    if (MUSER_ValidIDChk(uid) != 0) return Fail(kWhat, "user ID refused by the ID rules: %s", uid);
    if (!DomainKnown(uid)) return kFail;
    std::string password;
    if (!ReadPassword(password)) return kFail;
    int rc = user_create(uid, password.c_str(), nullptr, 0, level, nullptr);
    // user_create returns 1 for an existing account; any other nonzero code is a failure that
    // user_create has already rolled back.
    if (rc == 1) return Fail(kWhat, "the account exists: %s", uid);
    if (rc != 0) return Fail(kWhat, "cannot create %s (undone; see the error log)", uid);
    // The folder table with its default folders and their index files, so
    // that mail can be delivered at once.
    if (default_folders_create(uid) != 0) return Fail(kWhat, "created %s, but not its folder table", uid);
    printf("created %s in %s\n", uid, user_home(uid));
    return kOk;
}

int Del(const char *uid) {
    if (!UserExists(kWhat, uid)) return kFail;
    // Unlike the other calls here, user_remove signals success with 1.
    if (user_remove(uid) != 1) return Fail(kWhat, "cannot remove the home of %s", uid);
    printf("removed %s\n", uid);
    return kOk;
}

int Passwd(const char *uid) {
    if (!UserExists(kWhat, uid)) return kFail;
    std::string password;
    if (!ReadPassword(password)) return kFail;
    // Zeroed first, so fields that ReadPass does not fill are written back as zero, not as stack
    // garbage.
    PasswordRecord rec{};
    int rc = ReadPass(uid, &rec);
    // A suspended account reads as unusable but whole: it keeps its mark.
    if (rc < 0 || (rc == 1 && user_exist(uid) != 2)) return Fail(kWhat, "the password file of %s is damaged", uid);
    const char *hash = EncryptPass(password.c_str());
    if (!hash || !*hash) return Fail(kWhat, "cannot hash the password");
    // Clearing the whole field first means a shorter new hash leaves no bytes of the old one after
    // its terminator; snprintf truncates a hash that does not fit.
    memset(rec.crypted, 0, sizeof rec.crypted);
    snprintf(rec.crypted, sizeof rec.crypted, "%s", hash);
    // In place: level, quota, flags and a suspension mark stay as they are.
    if (WritePass(uid, &rec) != 0) return Fail(kWhat, "cannot write the password file of %s", uid);
    printf("password of %s changed\n", uid);
    return kOk;
}

int Suspend(const char *uid, bool resume) {
    if (!UserExists(kWhat, uid)) return kFail;
    char path[TW_PATH_MAX];
    struct stat st;
    if (!tw::UserFilePath(uid, tw::layout::kPasswd, path, sizeof path) || stat(path, &st) != 0)
        return Fail(kWhat, "cannot read the password file of %s", uid);
    // The set-user-ID bit on the password file is the suspension mark.
    mode_t mode = resume ? (st.st_mode & 07777 & ~S_ISUID) : ((st.st_mode & 07777) | S_ISUID);
    if (chmod(path, mode) != 0) return Fail(kWhat, "cannot change %s: %s", path, strerror(errno));
    // After chmod, user_exist is asked again. If it still reports 2 after a resume, or anything
    // other than 2 after a suspend, the bit did not take effect.
    if (resume == (user_exist(uid) == 2)) return Fail(kWhat, "the file system kept the mark of %s unchanged", uid);
    printf("%s %s\n", uid, resume ? "resumed" : "suspended");
    return kOk;
}

int List(const char *domain_arg) {
    char domain[DOMAIN_NAME_SIZE];
    // Without an argument the listing is of MYDOMAIN; either name must normalize into the
    // DOMAIN_NAME_SIZE buffer.
    const char *name = domain_arg ? domain_arg : GINI->MYDOMAIN;
    if (TW_DomainNameNormalize(name, domain) != 0) return Fail(kWhat, "domain name refused: %s", name);
    for (const std::string &uid : AccountsOf(domain))
        printf("%s%s\n", uid.c_str(), user_exist(uid.c_str()) == 2 ? "\tsuspended" : "");
    return kOk;
}

int Run(int argc, char **argv) {
    if (argc < 2) return Usage(kUserCommand);
    const char *action = argv[1];
    int level = 0;
    // add takes either USER alone (argc 3) or USER --level N (argc 5), where N must pass
    // ParseCount and be at most 5; otherwise level stays 0.
    bool add = !strcmp(action, "add") &&
               (argc == 3 || (argc == 5 && !strcmp(argv[3], "--level") && ParseCount(argv[4], &level) && level <= 5));
    bool one = argc == 3 && (!strcmp(action, "del") || !strcmp(action, "passwd") || !strcmp(action, "suspend"));
    // suspend with argc 3 suspends, and with argc 4 and --resume it lifts the mark; both shapes
    // end in Suspend.
    bool resume = argc == 4 && !strcmp(action, "suspend") && !strcmp(argv[3], "--resume");
    bool list = !strcmp(action, "list") && argc <= 3;
    // Every malformed command line is rejected here, before the configuration segment is attached.
    if (!add && !one && !resume && !list) return Usage(kUserCommand);
    if (!Attach(kWhat)) return kFail;
    if (add) return Add(argv[2], level);
    if (list) return List(argc == 3 ? argv[2] : nullptr);
    if (!strcmp(action, "del")) return Del(argv[2]);
    if (!strcmp(action, "passwd")) return Passwd(argv[2]);
    // Only suspend reaches this point, and resume tells its two forms apart.
    return Suspend(argv[2], resume);
}

}  // namespace

const Command kUserCommand = {
    "user", "add, remove, suspend or list accounts; set passwords",
    "usage: tarnwick user add USER [--level N]   create an account (password from standard input)\n"
    "       tarnwick user del USER               remove an account and its home\n"
    "       tarnwick user passwd USER            set the password (from standard input)\n"
    "       tarnwick user suspend USER [--resume]  suspend the account, or lift the suspension\n"
    "       tarnwick user list [DOMAIN]          the accounts of DOMAIN (default MYDOMAIN)\n"
    "USER is name@domain, or a bare name in MYDOMAIN; the domain must exist.\n"
    "Passwords are one line of standard input, never an argument.\n"
    "Exit status: 0 success, 1 refused ID, no such user or domain, existing\n"
    "account, missing password, write failure; 2 usage.\n",
    Run,
};

}  // namespace twcli
