// An account's state as the crash and stress tests of the account store
// judge it, read in a child process (the password reader keeps a
// per-process cache that would otherwise answer for the file):
//   absent  no password file (a home left without one may remain);
//   half    a password file that does not read as a whole record, so no
//           password opens the account (a creation stopped after its claim);
//   whole   a whole record whose hash matches one of the given passwords,
//           and the home's first directories ("MSGS", "@.address");
//   broken  anything else: a record no given password opens, a missing
//           directory, or a file that stat cannot judge.
#pragma once

#include <string>
#include <vector>

namespace twtest {

enum class AccountState { kAbsent, kHalf, kWhole, kBroken };

struct AccountReading {
    AccountState state = AccountState::kBroken;
    int password = -1;  // index in the given list when whole
};

AccountReading ReadAccount(const std::string &uid, const std::vector<std::string> &passwords);

// "absent", "half", "whole(<password>)" or "broken", for failure messages.
std::string Describe(const AccountReading &r, const std::vector<std::string> &passwords);

// Temporary files of the atomic rewrites (".tmp" and twelve hex digits
// after a file name) under dir, as paths relative to it.
std::vector<std::string> StrayTempFiles(const std::string &dir);

}  // namespace twtest
