// Creation and removal of an account for `tarnwick user add|del`, in one
// place so that the command switches to the library's account lifecycle
// calls without touching its callers.
#pragma once

namespace twcli {

// 0 created, 1 the account exists, 3 creation failed and was undone.
int CreateAccount(const char *uid, const char *password, int level);
// 1 removed, 0 no such account, -1 the home could not be removed.
int RemoveAccount(const char *uid);

}  // namespace twcli
