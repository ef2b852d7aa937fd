// User information kept in step: uinfo_get/uinfo_free/uinfo_store over
// ".userinfo" and the domain's USER.DB, and removal of an entry that keeps
// USER.DB dense by moving the last entry into the freed slot
// (delAllUserInfo). The password copy in an entry is kept by user_db.cpp.
//
// A slot is written or removed only when its uid is empty or the user's
// own, so a forged "INDEX:" line cannot reach another user's entry.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "accounts/password_format.h"
#include "foundation/host/clock.h"
#include "accounts/uinfo_file.h"
#include "accounts/user_db.h"
#include "foundation/storage_layout.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"

namespace {

using IDParts = tw::UserIDParts;
using tw::accounts::UserDb;

constexpr int kOwnerChecks = 4;

// Frees the strings of a record when it goes out of scope.
struct UserInfoHolder {
    UserInfo ui;
    UserInfoHolder() { memset(&ui, 0, sizeof ui); }
    ~UserInfoHolder() { uinfo_free(&ui); }
    UserInfoHolder(const UserInfoHolder &) = delete;
    UserInfoHolder &operator=(const UserInfoHolder &) = delete;
};

// The owner of a moved entry must exist and have readable information;
// checked a few times, a second apart, in case its creation is under way.
bool OwnerPresent(const char *address, UserInfo *info) {
    if (TW_UserIDCheck(address) != 0) return false;
    for (int i = 0; i < kOwnerChecks; ++i) {
        if (i) tw::SleepSeconds(1);
        if (user_exist(address) != 0) {
            uinfo_free(info);
            if (tw::accounts::ReadUserInfoFile(address, info) == 0) return true;
        }
    }
    return false;
}

// True when the slot holds an entry moved there by a removal that did not
// finish: its owner's entry is also still the last one (user_db_format.h
// I3). Running the move again completes it and loses nothing.
bool InterruptedMove(const UserDb &db, const uint8_t slot_entry[USER_DB_RECORD_SIZE], int64_t slot, int64_t last) {
    if (last <= slot) return false;
    uint8_t tail[USER_DB_RECORD_SIZE];
    if (!db.ReadEntry(last, tail)) return false;
    char moved[tw::accounts::kEntryUidSize], owner[tw::accounts::kEntryUidSize];
    tw::accounts::EntryOwner(slot_entry, moved);
    tw::accounts::EntryOwner(tail, owner);
    return moved[0] && strcmp(moved, owner) == 0;
}

// Replaces the uid of a record this file owns with the owner's name.
void SetOwner(UserInfo *ui, const char *name) {
    if (ui->uid && strcmp(ui->uid, name) == 0) return;
    free(ui->uid);
    ui->uid = strdup(name);
}

// Cuts the caller's uid at its last "@" in place; the string stays the
// caller's (never freed or replaced, so other pointers to it stay valid).
void CutAtLastAt(char *uid) {
    if (!uid) return;
    if (char *at = strrchr(uid, '@')) *at = '\0';
}

}  // namespace

extern "C" int uinfo_get(const char *uid, UserInfo *ui) {
    if (!ui) return -1;
    return tw::accounts::ReadUserInfoFile(uid, ui);
}

extern "C" void uinfo_free(UserInfo *ui) {
    if (!ui) return;
    tw::accounts::FreeUserInfo(ui);
}

extern "C" int uinfo_store(const char *uid, UserInfo *ui) {
    IDParts parts;
    if (!ui || !tw::SplitUserID(uid, &parts)) return -1;
    // uid may be ui->uid itself, which is cut below: keep a copy of the ID.
    char id[tw::kUserIDMax + 1];
    if (static_cast<size_t>(snprintf(id, sizeof id, "%s", uid)) >= sizeof id) return -1;
    CutAtLastAt(ui->uid);
    // The entry and the file belong to the account named by uid, whatever
    // the caller's uid field holds.
    UserInfo stored = *ui;
    stored.uid = parts.name;

    // The lock is held until .userinfo is rewritten, so a concurrent removal
    // that moves this user's entry cannot interleave with the index update.
    char path[TW_PATH_MAX] = "";
    UserDb db;
    if (!tw::accounts::UserDbPath(id, path, sizeof path) || !db.Open(path, true))
        LOG_FileLine(TW_ErrorLog(), "%s %s", "storeAllUserInfo -- open failed", path);

    if (ui->index < 1 && user_exist(id)) {
        int recorded = tw::accounts::RecordedIndex(id);
        if (recorded > 0) ui->index = recorded;
    }
    if (ui->index < 0) ui->index = 0;
    ui->index = tw::accounts::storeAllUserInfo2FD(db, parts.name, stored, ui->index);
    return tw::accounts::WriteUserInfoFile(id, stored, ui->index);
}

extern "C" int delAllUserInfo(const char *uid) {
    IDParts parts;
    if (!tw::SplitUserID(uid, &parts)) return -1;
    char path[TW_PATH_MAX];
    UserDb db;
    if (!tw::accounts::UserDbPath(uid, path, sizeof path) || !db.Open(path, false)) return -1;
    int64_t last = db.Count() - 1;
    if (last < 0) return -1;

    int recorded = tw::accounts::RecordedIndex(uid);
    if (recorded <= 0) return 0;  // the user has no entry: nothing to remove
    int64_t slot = recorded - 1;
    if (slot > last) return -1;
    uint8_t own[USER_DB_RECORD_SIZE];
    if (!db.ReadEntry(slot, own)) return -1;
    if (!tw::accounts::EntryWritableBy(own, parts.name) && !InterruptedMove(db, own, slot, last)) {
        LOG_FileLine(TW_ErrorLog(), "delAllUserInfo -- entry %d is not %s's", recorded, parts.name);
        return -1;
    }

    // Fill the slot with the last entry whose owner still exists; entries
    // of vanished owners are dropped on the way. The moved entry is written
    // and named in its owner's .userinfo before the file is shortened, so
    // a crash loses nothing (user_db_format.h I3, I4).
    uint8_t entry[USER_DB_RECORD_SIZE];
    while (last > slot) {
        if (!db.ReadEntry(last, entry)) return -1;
        char owner[tw::accounts::kEntryUidSize];
        tw::accounts::EntryOwner(entry, owner);
        char address[sizeof owner + sizeof parts.domain + 1];
        snprintf(address, sizeof address, "%s@%s", owner, parts.domain);
        UserInfoHolder info;
        if (owner[0] && OwnerPresent(address, &info.ui)) {
            SetOwner(&info.ui, owner);
            info.ui.index = static_cast<int>(slot + 1);
            uint8_t moved[USER_DB_RECORD_SIZE];
            cp2AllUserInfo(&info.ui, moved);
            memcpy(moved + USER_DB_PASSWD_OFFSET, entry + USER_DB_PASSWD_OFFSET, PASSWD_RECORD_SIZE);
            PasswordRecord prec;
            memset(&prec, 0, sizeof prec);
            if (ReadPass(address, &prec) == 0)
                tw::accounts::EncodePasswordRecord(prec, moved + USER_DB_PASSWD_OFFSET);
            if (!db.WriteEntry(slot, moved)) return -1;
            if (tw::accounts::WriteUserInfoFile(address, info.ui, info.ui.index) != 0) {
                // The owner still names the end copy: put the slot back as
                // it was, so the failed call leaves no duplicate behind (if
                // that write fails too, a new call finishes the move).
                db.WriteEntry(slot, own);
                return -1;
            }
            return db.Truncate(last) ? 0 : -1;
        }
        if (!db.Truncate(last)) return -1;
        LOG_FileLine(TW_ErrorLog(), "Move index record of USER.DB failed(%s), remove it from USER.DB", address);
        --last;
    }
    // The user's own entry is the last one left.
    return db.Truncate(slot) ? 0 : -1;
}
