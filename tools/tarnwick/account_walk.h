// Finding the domains and accounts that exist on disk under the root, for
// `tarnwick user list` and `tarnwick verify`.
#pragma once

#include <string>
#include <vector>

namespace twcli {

// Names of the directories below "usr/<bucket>/" that are domain directories
// of a name the domain check accepts, sorted.
std::vector<std::string> DomainsOnDisk();
// IDs ("name@domain") of the homes of domain that hold a password file,
// sorted. A directory counts only when its ID maps back to the same home.
std::vector<std::string> AccountsOf(const char *domain);

}  // namespace twcli
