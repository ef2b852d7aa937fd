// twuser: creates and checks accounts of an installation.
//   twuser add <uid> <password> [level]   make the home and the password file
//   twuser check <uid> <password>         verify a password
//   twuser show <uid>                     home, existence and level
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"

namespace {

int Usage() {
    fputs("usage: twuser add <uid> <password> [level] | check <uid> <password> | show <uid>\n", stderr);
    return 2;
}

int Add(const char *uid, const char *password, int level) {
    char user[256], domain[256];
    // When GetIDDomain returns nonzero, the configured MYDOMAIN is used as the domain. GINI is
    // only usable because main attached the configuration first.
    if (GetIDDomain(uid, user, domain) != 0) MSTR_Copy(domain, sizeof domain, GINI->MYDOMAIN);
    // The domain directory is made before the user's home; the || stops at the first failure.
    if (MakeDomainDir(domain, nullptr) != 0 ||
        MakeUserHome(uid, nullptr) != 0) {
        fprintf(stderr, "twuser: cannot make the home of %s\n", uid);
        return 1;
    }
    // The level is cast to uint8_t, so a given level of 300 is stored as 44.
    if (CreatePass(uid, password, 0, static_cast<uint8_t>(level)) != 0) {
        fprintf(stderr, "twuser: cannot write the password file of %s\n", uid);
        return 1;
    }
    printf("created %s in %s\n", uid, user_home(uid));
    return 0;
}

int Check(const char *uid, const char *password) {
    PasswordRecord rec;
    int rc = ReadPass(uid, &rec);
    if (rc != 0) {
        // A negative ReadPass result means the account has no password file; a positive one means
        // the record is suspended or damaged.
        printf("%s: %s\n", uid, rc < 0 ? "no such account" : "suspended or damaged");
        return 1;
    }
    // Only a comparison result of exactly 1 is accepted; 0 and any error value count as refused.
    bool ok = password_compare(uid, password, rec.crypted) == 1;
    printf("%s: %s\n", uid, ok ? "password accepted" : "password refused");
    return ok ? 0 : 1;
}

int Show(const char *uid) {
    PasswordRecord rec;
    printf("home=%s\nexists=%d\n", user_home(uid), user_exist(uid));
    // The level line is printed only when the record reads with result 0.
    if (ReadPass(uid, &rec) == 0) printf("level=%d\n", rec.level);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return Usage();
    // The configuration segment is attached before any command runs, because Add reads
    // GINI->MYDOMAIN.
    if (StartIni() < 0) {
        fputs("twuser: cannot attach the configuration segment\n", stderr);
        return 1;
    }
    const char *cmd = argv[1];
    // "add" takes an optional level that defaults to 0.
    if (!strcmp(cmd, "add") && (argc == 4 || argc == 5)) return Add(argv[2], argv[3], argc == 5 ? atoi(argv[4]) : 0);
    if (!strcmp(cmd, "check") && argc == 4) return Check(argv[2], argv[3]);
    if (!strcmp(cmd, "show") && argc == 3) return Show(argv[2]);
    return Usage();
}
