// Walks the domain directories ("usr/<h>/<domain>") and the homes below a
// domain ("<h>/<hh>/<name>") as the storage layout lays them out.
#include "tools/tarnwick/account_walk.h"

#include <algorithm>
#include <dirent.h>

#include "foundation/storage_layout.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"

namespace twcli {
namespace {

// Entries of a directory that do not begin with ".".
std::vector<std::string> Entries(const std::string &path) {
    // A directory that cannot be opened yields an empty list and no message, so a missing bucket
    // simply contributes nothing; readdir gives no order, which is why both walkers sort their
    // result.
    std::vector<std::string> out;
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

}  // namespace

std::vector<std::string> DomainsOnDisk() {
    std::vector<std::string> out;
    char usr[TW_PATH_MAX], dir[TW_PATH_MAX];
    if (TW_Path(usr, sizeof usr, tw::layout::kUsrDir) < 0) return out;
    // A name found at "usr/<bucket>/<domain>" counts only when GetDomainDir maps it back to
    // exactly this path, so stray directories and domains sitting in the wrong bucket are left
    // out.
    for (const std::string &bucket : Entries(usr))
        for (const std::string &domain : Entries(std::string(usr) + "/" + bucket))
            if (GetDomainDir(domain.c_str(), dir) == 0 && std::string(usr) + "/" + bucket + "/" + domain == dir)
                out.push_back(domain);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> AccountsOf(const char *domain) {
    std::vector<std::string> out;
    char dir[TW_PATH_MAX];
    if (GetDomainDir(domain, dir) != 0) return out;
    for (const std::string &h : Entries(dir)) {
        for (const std::string &hh : Entries(std::string(dir) + "/" + h)) {
            std::string bucket = std::string(dir) + "/" + h + "/" + hh;
            for (const std::string &name : Entries(bucket)) {
                std::string uid = name + "@" + domain;
                // Names the ID check refuses, and names without an account, are passed over before
                // their home is computed.
                if (TW_UserIDCheck(uid.c_str()) != 0 || user_exist(uid.c_str()) == 0) continue;
                // The entry is kept only when user_home of the ID is this very directory, so a
                // home placed under the wrong "<h>/<hh>" bucket is not listed.
                if (bucket + "/" + name == user_home(uid.c_str())) out.push_back(uid);
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace twcli
