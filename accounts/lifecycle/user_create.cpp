// Creating an account: the home with its first directories, the optional
// password hint, the password file, the first-login flag the domain's
// policy asks for, and the registration log line. The account is claimed
// by creating its password file exclusively, so two processes creating the
// same ID cannot both go on (and the loser never rolls back the winner's
// home). Every failure after the claim rolls back what was made.
//
// The claim (an empty password file) appears already locked and stays
// locked until the creation ends: it is made as a locked temporary file and
// linked into place. An empty password file whose lock can be taken was
// therefore left by a creation that stopped before the password went in
// (killed, or the machine went down), and the next creation takes it over
// instead of answering "exists" until an administrator removes it; one
// whose lock is held is a creation under way.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/host/atomic_file.h"
#include "foundation/host/locked_file.h"
#include "foundation/storage_layout.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"
#include "tarnwick_mailstore.h"

namespace {

constexpr int kCreated = 0;
constexpr int kExists = 1;
constexpr int kRolledBack = 3;

int RollBack(const char *uid, const char *home) {
    if (delAllUserInfo(uid) == -1) LOG_FileLine(TW_ErrorLog(), "(create.c):del [%s] from USER.DB fail", uid);
    if (home[0] && MFILE_DirRemove(home) != 0)
        LOG_FileLine(TW_ErrorLog(), "user_create fails to roll back on MFILE_DirRemove(%d)", errno);
    LOG_FileLine(TW_ErrorLog(), "Register %s error, rollback done!", uid);
    return kRolledBack;
}

// A first directory of the home; one left by an earlier attempt is kept.
bool MakeSubdir(const char *home, const char *name, char *path, size_t size) {
    snprintf(path, size, "%s/%s", home, name);
    if (mkdir(path, 0700) == 0) return true;
    struct stat st;
    return errno == EEXIST && lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteHint(const char *path, const char *hint) {
    tw::AtomicFile::Options opt;
    opt.caller_mode = true;  // the hint may give the password away: owner only
    tw::AtomicFile out(path, 0600, opt);
    out.write(hint);
    return out.commit() == 0;
}

const char *Or(const char *s, const char *absent) { return s ? s : absent; }

// An empty password file whose lock can be taken: the claim of a creation
// that stopped, from now on held by `held`.
bool TakeOverStopped(const char *path, tw::LockedFile &held) {
    tw::LockedFile found;
    if (!found.open(path, O_RDWR, 0, MFILE_LOCK_EX | MFILE_LOCK_NB) || found.st().st_size != 0) return false;
    held = std::move(found);
    return true;
}

enum class Claim { kOurs, kTakenOver, kExists, kFailed };

// Claims the account's password file at path (in an existing home); held
// keeps its lock while the claim is ours.
Claim ClaimAccount(const char *path, tw::LockedFile &held) {
    tw::AtomicFile::Options opt;
    opt.locked = true;
    tw::AtomicFile claim(path, 0600, opt);
    if (claim.commit_new() == 0) {
        held = claim.take_locked();
        return held.held() ? Claim::kOurs : Claim::kFailed;
    }
    if (errno != EEXIST) return Claim::kFailed;
    return TakeOverStopped(path, held) ? Claim::kTakenOver : Claim::kExists;
}

}  // namespace

extern "C" int user_create(const char *uid, const char *passwd, const char *hint, uint32_t extra_quota, int level,
                           const struct UserInfo *ui) {
    tw::UserIDParts id;
    if (!uid || !tw::SplitUserID(uid, &id)) {
        LOG_FileLine(TW_ErrorLog(), "Register %s error, rollback done!", uid ? uid : "(null)");
        return kRolledBack;
    }
    char path[TW_PATH_MAX];
    if (!tw::UserFilePath(uid, tw::layout::kPasswd, path, sizeof path)) {
        LOG_FileLine(TW_ErrorLog(), "Register %s error, rollback done!", uid);
        return kRolledBack;
    }
    // An existing password file answers "exists", unless it is the claim of
    // a stopped creation, which is held from here on (so nothing below can
    // undo another creation's work).
    tw::LockedFile claim;
    bool taken_over = false;
    char host[128];
    if (user_homesrv(uid, host) == 1) {
        if (!TakeOverStopped(path, claim)) return kExists;
        taken_over = true;
    }

    MakeDomainDir(id.domain, nullptr);
    char home[TW_PATH_MAX] = "";
    if (MakeUserHome(uid, home) != 0) {
        LOG_FileLine(TW_ErrorLog(), "%s %s", "user_create() -- MakeUserHome() failed", user_home(uid));
        snprintf(home, sizeof home, "%s", user_home(uid));
        return RollBack(uid, home);
    }

    // The claim: whoever creates the password file owns the creation.
    if (!taken_over) {
        const Claim got = ClaimAccount(path, claim);
        if (got == Claim::kExists) return kExists;
        if (got == Claim::kFailed) {
            LOG_FileLine(TW_ErrorLog(), "%s %s", "user_create() -- claim failed", path);
            return RollBack(uid, home);
        }
        taken_over = got == Claim::kTakenOver;
    }
    if (taken_over) {
        LOG_FileLine(TW_ErrorLog(), "user_create() -- %s: taking over a stopped creation", uid);
        // A hint of the stopped attempt is not this creation's.
        char hint_path[TW_PATH_MAX];
        if (!hint && tw::UserFilePath(uid, tw::layout::kHintFile, hint_path, sizeof hint_path)) unlink(hint_path);
    }

    if (!MakeSubdir(home, tw::layout::kMsgDir, path, sizeof path) ||
        !MakeSubdir(home, tw::layout::kAddressDir, path, sizeof path)) {
        LOG_FileLine(TW_ErrorLog(), "%s %s", "user_create() -- mkdir failed", path);
        return RollBack(uid, home);
    }
    if (hint) {
        if (!tw::UserFilePath(uid, tw::layout::kHintFile, path, sizeof path) || !WriteHint(path, hint)) {
            LOG_FileLine(TW_ErrorLog(), "%s %s", "register.c -- create hint", path);
            return RollBack(uid, home);
        }
    }
    if (CreatePass(uid, passwd, extra_quota, static_cast<uint8_t>(level)) != 0) {
        LOG_FileLine(TW_ErrorLog(), "%s %s", "user_create() -- CreatePass failed", uid);
        return RollBack(uid, home);
    }
    PasswordPolicy policy;
    if (MPWP_PwdPolicyLoad(id.domain, &policy) == 0 && policy.change_at_first_login) {
        char norm[512];
        if (MUSER_IDNormalize(uid, GINI ? GINI->MYDOMAIN : "", norm, sizeof norm) != 0 ||
            MUF_UserFlagSet(norm, USER_FLAG_MUST_CHANGE, MUF_MODE_ADD) != 0) {
            LOG_FileLine(TW_ErrorLog(), "%s %s", "user_create() -- first-login flag failed", uid);
            return RollBack(uid, home);
        }
    }

    char text[1024];
    snprintf(text, sizeof text, "%s %s %s %s %s %s %s", uid, ui ? Or(ui->email, "") : "", ui ? Or(ui->name, "") : "",
             ui ? Or(ui->gender, "1") : "1", ui ? Or(ui->occ, "") : "", ui ? Or(ui->country, "") : "",
             ui ? Or(ui->city, "") : "");
    log_userreg("[CREATE]", text);
    return kCreated;
}
