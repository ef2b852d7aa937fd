// A domain's USER.DB: fixed 3,072-byte entries (UserDbRecord, all bytes, no
// padding) back to back, entry n (1-based) at byte (n - 1) * 3,072. Text
// fields are NUL-padded and cut to width - 1, pieid and icqid
// little-endian, the password area is the 76-byte password record.
//
// Invariants (cited by the write paths and the tests' checkers):
//   I1  The file holds whole entries: its length is a multiple of 3,072,
//       and it is only ever shortened by whole entries.
//   I2  An entry's uid is its owner's lower-case name (no domain),
//       NUL-terminated within its 64 bytes; an empty uid marks a free slot.
//       A slot is written only when it is free or the writer's own.
//   I3  Every owner has at most one entry. The one exception is a removal
//       in progress: delAllUserInfo writes the last entry into the freed
//       slot, names that slot in the owner's ".userinfo", then shortens
//       the file, so until the file is shortened the moved entry is there
//       twice.
//   I4  An account whose ".userinfo" says "INDEX: n" with n > 0 owns entry
//       n. During a removal the moved owner's ".userinfo" may still name
//       the copy at the end, which stays whole until the file is shortened.
//       The account being removed is not counted: its ".userinfo" goes
//       with its home.
//   I5  The password area of an entry equals its owner's ".passwd" (see
//       I4 of password_format.h for the lagging copy), or is all zero: an
//       entry stored before any password write of its owner has no copy
//       until the next one.
//
// Repair: delAllUserInfo run again for the account being removed finds the
// freed slot held by an owner whose entry is also the last one, and
// finishes that move (rewrites the slot from the owner's current
// information, names it in the owner's ".userinfo", shortens the file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "tarnwick_accounts.h"

namespace tw::accounts {

constexpr off_t kEntrySize = USER_DB_RECORD_SIZE;
constexpr size_t kEntryUidSize = sizeof(UserDbRecord::uid);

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
static_assert(sizeof(UserDbRecord::passwd) == PASSWD_RECORD_SIZE);
static_assert(offsetof(UserDbRecord, unused) == 2744);

}  // namespace tw::accounts
