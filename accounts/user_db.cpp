// USER.DB entries (see user_db.h): the byte layout of an entry built from a
// UserInfo (cp2AllUserInfo), locked access through one descriptor, storing
// an entry into a slot only when that slot is free or already the user's
// own, and the password copy in the user's entry (updateAllUserInfoPwd).
// The password file calls the copy; nothing here calls back into the
// password file or the user-information calls.
#include "accounts/user_db.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "accounts/password_format.h"
#include "accounts/uinfo_file.h"
#include "foundation/host/io.h"
#include "foundation/host/le_bytes.h"
#include "foundation/host/text.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"

namespace tw::accounts {

namespace {

// The parsed int is cut to one byte, so "300" is stored as 44, and null gives 0.
uint8_t Number(const char *text) { return static_cast<uint8_t>(text ? atoi(text) : 0); }

}  // namespace

// The exclusive lock is taken at open, and the write calls below run under it. Only storing
// creates the file, so removal and a password update fail when it does not exist.
bool UserDb::Open(const char *path, bool create) {
    return file_.open(path, O_RDWR | (create ? O_CREAT : 0), 0600, MFILE_LOCK_EX);
}

// Counts whole entries only: a file 2.5 entries long gives 2. Returns -1 when fstat fails.
int64_t UserDb::Count() const {
    struct stat st;
    if (fstat(file_.fd(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size / kEntrySize);
}

// A read at or past the end comes up short and returns false, so a slot beyond Count() is rejected
// here too.
bool UserDb::ReadEntry(int64_t slot, uint8_t entry[USER_DB_RECORD_SIZE]) const {
    return PReadFull(file_.fd(), entry, USER_DB_RECORD_SIZE, static_cast<off_t>(slot) * kEntrySize) ==
           USER_DB_RECORD_SIZE;
}

bool UserDb::WriteEntry(int64_t slot, const uint8_t entry[USER_DB_RECORD_SIZE]) const {
    return PWriteAll(file_.fd(), entry, USER_DB_RECORD_SIZE, static_cast<off_t>(slot) * kEntrySize);
}

// Rewrites only the PASSWD_RECORD_SIZE bytes at USER_DB_PASSWD_OFFSET within the slot's entry; the
// other fields stay as they are.
bool UserDb::WritePassword(int64_t slot, const PasswordRecord &rec) const {
    uint8_t bytes[PASSWD_RECORD_SIZE];
    EncodePasswordRecord(rec, bytes);
    return PWriteAll(file_.fd(), bytes, sizeof bytes, static_cast<off_t>(slot) * kEntrySize + USER_DB_PASSWD_OFFSET);
}

// count is in entries, so Truncate(last) drops exactly the last entry.
bool UserDb::Truncate(int64_t count) const {
    return tw::Truncate(file_.fd(), static_cast<off_t>(count) * kEntrySize);
}

// The owner is cut to kEntryUidSize - 1 bytes and terminated, so an owner field without a NUL
// still gives a string.
void EntryOwner(const uint8_t entry[USER_DB_RECORD_SIZE], char out[kEntryUidSize]) {
    memcpy(out, entry + offsetof(UserDbRecord, uid), kEntryUidSize - 1);
    out[kEntryUidSize - 1] = '\0';
}

// false when uid cannot be split into name and domain, or when DomainFilePath fails for the
// domain.
bool UserDbPath(const char *uid, char *out, size_t size) {
    UserIDParts parts;
    return SplitUserID(uid, &parts) && DomainFilePath(parts.domain, layout::kUserDb, out, size);
}

bool EntryWritableBy(const uint8_t entry[USER_DB_RECORD_SIZE], const char *name) {
    char owner[kEntryUidSize];
    EntryOwner(entry, owner);
    // A name too long for the owner field would match every name sharing
    // its first 63 bytes: such a name owns no entry.
    if (strnlen(name, kEntryUidSize) >= kEntryUidSize) return false;
    // An empty owner marks a free slot that any user may take.
    return owner[0] == '\0' || strcmp(owner, name) == 0;
}

int storeAllUserInfo2FD(UserDb &db, const char *name, const UserInfo &ui, int index) {
    if (db.fd() < 0) {
        LOG_FileLine(TW_ErrorLog(), "storeAllUserInfo2FD -- invalid file descriptor");
        return -1;
    }
    int64_t count = db.Count();
    // The result is slot + 1 as an int, so a file holding INT_MAX or more entries is refused.
    if (count < 0 || count >= INT_MAX) return -1;
    uint8_t entry[USER_DB_RECORD_SIZE];
    cp2AllUserInfo(&ui, entry);

    // index is 1-based. With count 5, index 3 gives slot 2, while index 0 or 7 gives slot 5, an
    // append.
    int64_t slot = index > 0 && index - 1 < count ? index - 1 : count;
    if (slot < count) {
        uint8_t old[USER_DB_RECORD_SIZE];
        if (!db.ReadEntry(slot, old)) {
            LOG_FileLine(TW_ErrorLog(), "read record fail(%s)", strerror(errno));
            slot = count;
        } else if (!EntryWritableBy(old, name)) {
            LOG_FileLine(TW_ErrorLog(), "storeAllUserInfo -- entry %d is not %s's, appending", index, name);
            slot = count;
        } else {
            // cp2AllUserInfo leaves the password area zeroed, so the stored password bytes of the
            // slot are carried over. An appended entry keeps zeros there.
            memcpy(entry + USER_DB_PASSWD_OFFSET, old + USER_DB_PASSWD_OFFSET, PASSWD_RECORD_SIZE);
        }
    }
    if (!db.WriteEntry(slot, entry)) {
        LOG_FileLine(TW_ErrorLog(), "write record fail(%s)", strerror(errno));
        return -1;
    }
    // When a read fails or the slot is someone else's, this is a new appended slot; the caller
    // records it as the user's index.
    return static_cast<int>(slot + 1);
}

}  // namespace tw::accounts

// The first read of the index, taken outside the lock, lets a user without an entry return 0
// without opening USER.DB.
extern "C" int updateAllUserInfoPwd(const char *uid, const PasswordRecord *rec) {
    tw::UserIDParts parts;
    if (!rec || !tw::SplitUserID(uid, &parts)) return -1;
    int index = tw::accounts::RecordedIndex(uid);
    if (index < 0) return -1;
    if (index == 0) return 0;  // no entry of its own
    char path[TW_PATH_MAX] = "";
    tw::accounts::UserDb db;
    if (!tw::accounts::UserDbPath(uid, path, sizeof path) || !db.Open(path, false)) {
        LOG_FileLine(TW_ErrorLog(), "%s %s", "storeAllUserInfoPwd -- open failed", path);
        return -1;
    }
    // Read again under the lock: a removal may have moved the entry.
    index = tw::accounts::RecordedIndex(uid);
    // 0 when the entry went away meanwhile, -1 when .userinfo became unreadable.
    if (index <= 0) return index;
    int64_t slot = index - 1;
    uint8_t entry[USER_DB_RECORD_SIZE];
    // The password is written only into a slot inside the file that is free or the user's own.
    if (slot >= db.Count() || !db.ReadEntry(slot, entry) ||
        !tw::accounts::EntryWritableBy(entry, parts.name))
        return -1;
    return db.WritePassword(slot, *rec) ? 0 : -1;
}

// The record starts zeroed, so a null ui gives an all-zero entry, and the password area stays zero
// in every case.
extern "C" void cp2AllUserInfo(const UserInfo *ui, void *buf) {
    UserDbRecord rec;
    memset(&rec, 0, sizeof rec);
    if (ui) {
        if (ui->uid) {
            // The uid is cut at its last "@" and to sizeof rec.uid - 1 bytes, keeping a NUL;
            // "name@dom" is stored as "name".
            const char *at = strrchr(ui->uid, '@');
            size_t len = at ? static_cast<size_t>(at - ui->uid) : strlen(ui->uid);
            memcpy(rec.uid, ui->uid, len < sizeof rec.uid - 1 ? len : sizeof rec.uid - 1);
        }
        tw::CopyText(rec.name, ui->name);
        rec.gender = tw::accounts::Number(ui->gender);
        tw::CopyText(rec.email, ui->email);
        tw::CopyText(rec.occ, ui->occ);
        tw::CopyText(rec.country, ui->country);
        tw::CopyText(rec.city, ui->city);
        // edu and pub are cut to one byte, like the numbers parsed by Number.
        rec.edu = static_cast<uint8_t>(ui->edu);
        rec.blood = tw::accounts::Number(ui->blood);
        tw::CopyText(rec.url, ui->url);
        tw::CopyText(rec.photo, ui->photo);
        tw::CopyText(rec.address, ui->address);
        tw::CopyText(rec.company, ui->company);
        tw::CopyText(rec.home_tel, ui->home_tel);
        tw::CopyText(rec.office_tel, ui->office_tel);
        tw::CopyText(rec.fax, ui->fax);
        tw::CopyText(rec.birthday, ui->birthday);
        rec.pub = static_cast<uint8_t>(ui->pub);
        // Stored as 32-bit little-endian, so the high bits of a wider long are lost.
        tw::StoreLE32(rec.pieid, static_cast<uint32_t>(ui->pieid));
        tw::StoreLE32(rec.icqid, static_cast<uint32_t>(ui->icqid));
        tw::CopyText(rec.pid, ui->pid);
        tw::CopyText(rec.cellphone, ui->cellphone);
        tw::CopyText(rec.msno, ui->msno);
        tw::CopyText(rec.lname, ui->lname);
        tw::CopyText(rec.home_zip, ui->home_zip);
        tw::CopyText(rec.home_prefecture, ui->home_prefecture);
        tw::CopyText(rec.home_city, ui->home_city);
        tw::CopyText(rec.home_tel2, ui->home_tel2);
        tw::CopyText(rec.home_fax, ui->home_fax);
        tw::CopyText(rec.company_zip, ui->company_zip);
        tw::CopyText(rec.company_prefecture, ui->company_prefecture);
        tw::CopyText(rec.company_city, ui->company_city);
        tw::CopyText(rec.company_tel2, ui->company_tel2);
        tw::CopyText(rec.company_email, ui->company_email);
        tw::CopyText(rec.company_addr, ui->company_addr);
        tw::CopyText(rec.company_url, ui->company_url);
        tw::CopyText(rec.memo, ui->memo);
        tw::CopyText(rec.pager, ui->pager);
        for (int i = 0; i < 8; ++i) tw::CopyText(rec.custom[i], ui->custom[i]);
    }
    // buf must hold sizeof(UserDbRecord) bytes.
    memcpy(buf, &rec, sizeof rec);
}
