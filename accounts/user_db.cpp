// USER.DB entries (see user_db.h): the byte layout of an entry built from a
// UserInfo (cp2AllUserInfo), locked access through one descriptor, and
// storing an entry into a slot only when that slot is free or already the
// user's own.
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

#include "accounts/password_record.h"
#include "foundation/host/le_bytes.h"
#include "tarnwick_foundation.h"

namespace tw::accounts {

static_assert(sizeof(UserDbRecord) == USER_DB_RECORD_SIZE);
static_assert(alignof(UserDbRecord) == 1, "entry is bytes only: no padding");
static_assert(offsetof(UserDbRecord, uid) == 0);
static_assert(offsetof(UserDbRecord, name) == 64);
static_assert(offsetof(UserDbRecord, gender) == 128);
static_assert(offsetof(UserDbRecord, email) == 129);
static_assert(offsetof(UserDbRecord, occ) == 257);
static_assert(offsetof(UserDbRecord, country) == 289);
static_assert(offsetof(UserDbRecord, city) == 321);
static_assert(offsetof(UserDbRecord, edu) == 353);
static_assert(offsetof(UserDbRecord, blood) == 354);
static_assert(offsetof(UserDbRecord, url) == 355);
static_assert(offsetof(UserDbRecord, photo) == 483);
static_assert(offsetof(UserDbRecord, address) == 611);
static_assert(offsetof(UserDbRecord, company) == 739);
static_assert(offsetof(UserDbRecord, home_tel) == 803);
static_assert(offsetof(UserDbRecord, office_tel) == 835);
static_assert(offsetof(UserDbRecord, fax) == 867);
static_assert(offsetof(UserDbRecord, birthday) == 899);
static_assert(offsetof(UserDbRecord, pub) == 915);
static_assert(offsetof(UserDbRecord, pieid) == 916);
static_assert(offsetof(UserDbRecord, icqid) == 920);
static_assert(offsetof(UserDbRecord, pid) == 924);
static_assert(offsetof(UserDbRecord, cellphone) == 956);
static_assert(offsetof(UserDbRecord, msno) == 988);
static_assert(offsetof(UserDbRecord, lname) == 1020);
static_assert(offsetof(UserDbRecord, home_zip) == 1052);
static_assert(offsetof(UserDbRecord, home_prefecture) == 1068);
static_assert(offsetof(UserDbRecord, home_city) == 1196);
static_assert(offsetof(UserDbRecord, home_tel2) == 1228);
static_assert(offsetof(UserDbRecord, home_fax) == 1260);
static_assert(offsetof(UserDbRecord, company_zip) == 1292);
static_assert(offsetof(UserDbRecord, company_prefecture) == 1308);
static_assert(offsetof(UserDbRecord, company_city) == 1436);
static_assert(offsetof(UserDbRecord, company_tel2) == 1468);
static_assert(offsetof(UserDbRecord, company_email) == 1500);
static_assert(offsetof(UserDbRecord, company_addr) == 1628);
static_assert(offsetof(UserDbRecord, company_url) == 1756);
static_assert(offsetof(UserDbRecord, memo) == 1884);
static_assert(offsetof(UserDbRecord, pager) == 2140);
static_assert(offsetof(UserDbRecord, custom) == 2156);
static_assert(offsetof(UserDbRecord, passwd) == USER_DB_PASSWD_OFFSET);
static_assert(offsetof(UserDbRecord, unused) == 2744);

namespace {

// NUL-padded copy cut to width - 1 bytes.
template <size_t N>
void Put(char (&field)[N], const char *value) {
    if (value) strncpy(field, value, N - 1);
}

uint8_t Number(const char *text) { return static_cast<uint8_t>(text ? atoi(text) : 0); }

}  // namespace

bool UserDb::Open(const char *path, bool create) {
    return file_.open(path, O_RDWR | (create ? O_CREAT : 0), 0600, MFILE_LOCK_EX);
}

int64_t UserDb::Count() const {
    struct stat st;
    if (fstat(file_.fd(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size / kEntrySize);
}

bool UserDb::ReadEntry(int64_t slot, uint8_t entry[USER_DB_RECORD_SIZE]) const {
    return PReadFull(file_.fd(), entry, USER_DB_RECORD_SIZE, static_cast<off_t>(slot) * kEntrySize) ==
           USER_DB_RECORD_SIZE;
}

bool UserDb::WriteEntry(int64_t slot, const uint8_t entry[USER_DB_RECORD_SIZE]) const {
    return PWriteAll(file_.fd(), entry, USER_DB_RECORD_SIZE, static_cast<off_t>(slot) * kEntrySize);
}

bool UserDb::WritePassword(int64_t slot, const PasswordRecord &rec) const {
    uint8_t bytes[PASSWD_RECORD_SIZE];
    EncodePasswordRecord(rec, bytes);
    return PWriteAll(file_.fd(), bytes, sizeof bytes, static_cast<off_t>(slot) * kEntrySize + USER_DB_PASSWD_OFFSET);
}

bool UserDb::Truncate(int64_t count) const {
    return ftruncate(file_.fd(), static_cast<off_t>(count) * kEntrySize) == 0;
}

void EntryOwner(const uint8_t entry[USER_DB_RECORD_SIZE], char out[kEntryUidSize]) {
    memcpy(out, entry + offsetof(UserDbRecord, uid), kEntryUidSize - 1);
    out[kEntryUidSize - 1] = '\0';
}

bool EntryWritableBy(const uint8_t entry[USER_DB_RECORD_SIZE], const char *name) {
    char owner[kEntryUidSize];
    EntryOwner(entry, owner);
    return owner[0] == '\0' || strncmp(owner, name, kEntryUidSize - 1) == 0;
}

int storeAllUserInfo2FD(UserDb &db, const char *name, const UserInfo &ui, int index) {
    if (db.fd() < 0) {
        LOG_FileLine(TW_ErrorLog(), "storeAllUserInfo2FD -- invalid file descriptor");
        return -1;
    }
    int64_t count = db.Count();
    if (count < 0 || count >= INT_MAX) return -1;
    uint8_t entry[USER_DB_RECORD_SIZE];
    cp2AllUserInfo(&ui, entry);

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
            memcpy(entry + USER_DB_PASSWD_OFFSET, old + USER_DB_PASSWD_OFFSET, PASSWD_RECORD_SIZE);
        }
    }
    if (!db.WriteEntry(slot, entry)) {
        LOG_FileLine(TW_ErrorLog(), "write record fail(%s)", strerror(errno));
        return -1;
    }
    return static_cast<int>(slot + 1);
}

}  // namespace tw::accounts

extern "C" void cp2AllUserInfo(const UserInfo *ui, void *buf) {
    UserDbRecord rec;
    memset(&rec, 0, sizeof rec);
    if (ui) {
        if (ui->uid) {
            const char *at = strrchr(ui->uid, '@');
            size_t len = at ? static_cast<size_t>(at - ui->uid) : strlen(ui->uid);
            memcpy(rec.uid, ui->uid, len < sizeof rec.uid - 1 ? len : sizeof rec.uid - 1);
        }
        tw::accounts::Put(rec.name, ui->name);
        rec.gender = tw::accounts::Number(ui->gender);
        tw::accounts::Put(rec.email, ui->email);
        tw::accounts::Put(rec.occ, ui->occ);
        tw::accounts::Put(rec.country, ui->country);
        tw::accounts::Put(rec.city, ui->city);
        rec.edu = static_cast<uint8_t>(ui->edu);
        rec.blood = tw::accounts::Number(ui->blood);
        tw::accounts::Put(rec.url, ui->url);
        tw::accounts::Put(rec.photo, ui->photo);
        tw::accounts::Put(rec.address, ui->address);
        tw::accounts::Put(rec.company, ui->company);
        tw::accounts::Put(rec.home_tel, ui->home_tel);
        tw::accounts::Put(rec.office_tel, ui->office_tel);
        tw::accounts::Put(rec.fax, ui->fax);
        tw::accounts::Put(rec.birthday, ui->birthday);
        rec.pub = static_cast<uint8_t>(ui->pub);
        tw::StoreLE32(rec.pieid, static_cast<uint32_t>(ui->pieid));
        tw::StoreLE32(rec.icqid, static_cast<uint32_t>(ui->icqid));
        tw::accounts::Put(rec.pid, ui->pid);
        tw::accounts::Put(rec.cellphone, ui->cellphone);
        tw::accounts::Put(rec.msno, ui->msno);
        tw::accounts::Put(rec.lname, ui->lname);
        tw::accounts::Put(rec.home_zip, ui->home_zip);
        tw::accounts::Put(rec.home_prefecture, ui->home_prefecture);
        tw::accounts::Put(rec.home_city, ui->home_city);
        tw::accounts::Put(rec.home_tel2, ui->home_tel2);
        tw::accounts::Put(rec.home_fax, ui->home_fax);
        tw::accounts::Put(rec.company_zip, ui->company_zip);
        tw::accounts::Put(rec.company_prefecture, ui->company_prefecture);
        tw::accounts::Put(rec.company_city, ui->company_city);
        tw::accounts::Put(rec.company_tel2, ui->company_tel2);
        tw::accounts::Put(rec.company_email, ui->company_email);
        tw::accounts::Put(rec.company_addr, ui->company_addr);
        tw::accounts::Put(rec.company_url, ui->company_url);
        tw::accounts::Put(rec.memo, ui->memo);
        tw::accounts::Put(rec.pager, ui->pager);
        for (int i = 0; i < 8; ++i) tw::accounts::Put(rec.custom[i], ui->custom[i]);
    }
    memcpy(buf, &rec, sizeof rec);
}
