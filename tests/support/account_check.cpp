// Account states for the account store's crash and stress tests (see
// account_check.h).
#include "account_check.h"

#include <cstring>
#include <sys/stat.h>

#include "crash_points.h"
#include "tarnwick_accounts.h"
#include "tw_test.h"

namespace twtest {
namespace {

bool IsDir(const std::string &path) {
    struct stat st;
    // lstat does not follow links, so a symbolic link to a directory does not count as one.
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Exit code of the reading child: 0 absent, 1 half, 2 broken, 10 + i whole
// with password i.
int Classify(const std::string &uid, const std::vector<std::string> &passwords) {
    // The checks run in order: no user, an unreadable record, missing home directories, then a
    // password match.
    if (user_exist(uid.c_str()) == 0) return 0;
    PasswordRecord rec;
    memset(&rec, 0, sizeof rec);
    // When the record cannot be read but its partly read hash still matches a given password, the
    // account counts as broken, not half.
    if (ReadPass(uid.c_str(), &rec) != 0) {
        for (const std::string &pw : passwords)
            if (rec.crypted[0] && password_compare(uid.c_str(), pw.c_str(), rec.crypted) == 1) return 2;
        return 1;
    }
    std::string home = user_home(uid.c_str());
    if (!IsDir(home + "/MSGS") || !IsDir(home + "/@.address")) return 2;
    // The cap of 100 keeps 10 + i within 10 to 109, the range that ReadAccount maps back to an
    // index.
    for (size_t i = 0; i < passwords.size() && i < 100; ++i)
        if (password_compare(uid.c_str(), passwords[i].c_str(), rec.crypted) == 1) return 10 + int(i);
    return 2;
}

}  // namespace

AccountReading ReadAccount(const std::string &uid, const std::vector<std::string> &passwords) {
    // Code 2, and any other code such as a crashed child's, keeps the default state kBroken.
    int code = RunInChild([&] { return Classify(uid, passwords); });
    AccountReading r;
    if (code == 0) r.state = AccountState::kAbsent;
    if (code == 1) r.state = AccountState::kHalf;
    if (code >= 10 && code < 110) {
        r.state = AccountState::kWhole;
        r.password = code - 10;
    }
    return r;
}

std::string Describe(const AccountReading &r, const std::vector<std::string> &passwords) {
    switch (r.state) {
    case AccountState::kAbsent: return "absent";
    case AccountState::kHalf: return "half";
    // The index is meaningful only for whole readings, which are the only ones that set it.
    case AccountState::kWhole: return "whole(" + passwords[size_t(r.password)] + ")";
    case AccountState::kBroken: break;
    }
    return "broken";
}

std::vector<std::string> StrayTempFiles(const std::string &dir) {
    std::vector<std::string> out;
    for (const auto &[rel, file] : ReadTree(dir)) {
        // The last 16 characters must be ".tmp" followed by 12 characters; "a.tmp0123456789ab"
        // qualifies.
        size_t at = rel.size() >= 16 ? rel.size() - 16 : std::string::npos;
        if (at == std::string::npos || rel.compare(at, 4, ".tmp") != 0) continue;
        // npos means all 12 characters after ".tmp" are lowercase hex digits.
        if (rel.find_first_not_of("0123456789abcdef", at + 4) == std::string::npos) out.push_back(rel);
    }
    return out;
}

}  // namespace twtest
