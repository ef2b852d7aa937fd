// A domain's USER.DB: fixed 3,072-byte entries back to back, entry n
// (1-based) at byte (n - 1) * 3,072 (layout and invariants in
// user_db_format.h). Internal to the accounts subsystem.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "accounts/user_db_format.h"
#include "foundation/host/locked_file.h"
#include "tarnwick_accounts.h"

namespace tw::accounts {

// USER.DB opened read-write with an exclusive lock held on that same
// descriptor until the object goes (tw::LockedFile: the descriptor is the
// file the path names once the lock is held); every access goes through it.
class UserDb {
public:
    UserDb() = default;
    UserDb(const UserDb &) = delete;
    UserDb &operator=(const UserDb &) = delete;

    // False when the file cannot be opened (or created) or locked.
    bool Open(const char *path, bool create);
    int fd() const { return file_.fd(); }
    // Whole entries in the file; -1 on failure.
    int64_t Count() const;
    bool ReadEntry(int64_t slot, uint8_t entry[USER_DB_RECORD_SIZE]) const;
    bool WriteEntry(int64_t slot, const uint8_t entry[USER_DB_RECORD_SIZE]) const;
    bool WritePassword(int64_t slot, const PasswordRecord &rec) const;
    // Keeps the first `count` entries.
    bool Truncate(int64_t count) const;

private:
    LockedFile file_;
};

// The USER.DB of uid's domain; false for an unsafe ID or a path too long.
bool UserDbPath(const char *uid, char *out, size_t size);

// The entry's owner: its uid field (at most 63 bytes).
void EntryOwner(const uint8_t entry[USER_DB_RECORD_SIZE], char out[kEntryUidSize]);
// True when the entry is free or belongs to the user `name` (compared whole;
// a name longer than the owner field owns nothing).
bool EntryWritableBy(const uint8_t entry[USER_DB_RECORD_SIZE], const char *name);

// Stores ui for user `name` at 1-based index (a slot that is out of range
// or not the user's appends instead); the index stored at, or -1.
int storeAllUserInfo2FD(UserDb &db, const char *name, const UserInfo &ui, int index);

}  // namespace tw::accounts
