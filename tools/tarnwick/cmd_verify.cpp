// `tarnwick verify`: checks every account under the root: the folder table
// (made or repaired with its default folders) and every index file of the
// home (counters against slots; repaired when they disagree).
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "foundation/storage_layout.h"
#include "tarnwick_folders.h"
#include "tarnwick_foundation.h"
#include "tarnwick_mailstore.h"
#include "tools/tarnwick/account_walk.h"
#include "tools/tarnwick/cli.h"

namespace twcli {
namespace {

constexpr char kWhat[] = "verify";

struct Tally {
    int accounts = 0, indexes = 0, repaired = 0, failed = 0;
};

// Index files ("<x-name>.DIR") directly in the home.
std::vector<std::string> IndexFiles(const std::string &home) {
    std::vector<std::string> out;
    const size_t suffix = strlen(tw::layout::kIndexSuffix);
    if (DIR *d = opendir(home.c_str())) {
        while (dirent *e = readdir(d)) {
            size_t n = strlen(e->d_name);
            if (n > suffix && !strcmp(e->d_name + n - suffix, tw::layout::kIndexSuffix))
                out.push_back(home + "/" + e->d_name);
        }
        closedir(d);
    }
    return out;
}

// Checks on a read-only handle (which never writes); an index that
// disagrees is reopened for writing, which restores what it can, and is
// repaired if it still disagrees.
void CheckIndex(const char *uid, const std::string &path, Tally &t) {
    ++t.indexes;
    MIDX_HANDLE h;
    MIDX_HandleClear(&h);
    int bad = -1;
    if (MIDX_Open(&h, path.c_str(), MIDX_MODE_RDONLY) == 0) {
        bad = MIDX_Verify(&h);
        MIDX_Close(&h);
    }
    if (bad == 0) return;
    MIDX_HandleClear(&h);
    bool fixed = false;
    if (MIDX_Open(&h, path.c_str(), MIDX_MODE_WRITE) == 0) {
        fixed = MIDX_Verify(&h) == 0 || (MIDX_Repair(&h) >= 0 && MIDX_Verify(&h) == 0);
        MIDX_Close(&h);
    }
    if (!fixed) {
        ++t.failed;
        Fail(kWhat, "%s: %s is damaged and could not be repaired", uid, path.c_str());
        return;
    }
    ++t.repaired;
    printf("repaired %s\n", path.c_str());
}

int Run(int argc, char **) {
    if (argc != 1) return Usage(kVerifyCommand);
    if (!Attach(kWhat)) return kFail;
    Tally t;
    Progress progress(kWhat, "accounts verified", 100);
    for (const std::string &domain : DomainsOnDisk()) {
        for (const std::string &uid : AccountsOf(domain.c_str())) {
            ++t.accounts;
            if (default_folders_create(uid.c_str()) != 0) {
                ++t.failed;
                Fail(kWhat, "%s: the folder table cannot be made or repaired", uid.c_str());
            }
            for (const std::string &path : IndexFiles(user_home(uid.c_str()))) CheckIndex(uid.c_str(), path, t);
            progress.Tick();
        }
    }
    progress.Finish();
    printf("%d accounts, %d indexes, %d repaired, %d failed\n", t.accounts, t.indexes, t.repaired, t.failed);
    return t.failed ? kFail : kOk;
}

}  // namespace

const Command kVerifyCommand = {
    "verify", "check and repair every folder table and index",
    "usage: tarnwick verify\n"
    "\n"
    "Checks every account of every domain under the root: its folder table is\n"
    "made or repaired with the default folders, and each index file whose\n"
    "counters disagree with its records is repaired. Prints each repair and a\n"
    "summary line; a progress line goes to standard error every 100 accounts.\n"
    "Exit status: 0 all consistent (after repairs), 1 something could not be\n"
    "opened or repaired, 2 usage.\n",
    Run,
};

}  // namespace twcli
