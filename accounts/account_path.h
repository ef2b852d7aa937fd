// Internal helpers of the accounts subsystem that turn a user ID into the
// paths of its files. Each one refuses an ID that fails the path-safety
// check before any path is built.
#pragma once

#include <cstddef>

namespace tw::accounts {

// Name and domain of a user ID: split at the last "@"; without one the
// domain is MYDOMAIN. Both lower-cased. False for an unsafe ID.
struct IDParts {
    char name[256];
    char domain[256];
};
bool SplitUserID(const char *uid, IDParts *out);

// home + "/" + file for a safe ID whose home can be named; false otherwise
// (errno ENOENT: the account cannot exist).
bool UserFilePath(const char *uid, const char *file, char *out, size_t size);

// The domain's USER.DB for a safe ID; false otherwise.
bool UserDbPath(const char *uid, char *out, size_t size);

}  // namespace tw::accounts
