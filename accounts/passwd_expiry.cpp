// Password expiry: the time of a user's last password change (record 0 of
// the history, bounded by the policy's reference time) and the seconds left
// before the policy's change period runs out. Arithmetic is done in 64 bits
// and the answer clamped to the 32-bit range of the interface; a last
// change that is not known (0) never makes a password expire.
#include <climits>
#include <cstdint>

#include "accounts/policy_user.h"
#include "foundation/host/clock.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"

namespace {

constexpr int kNever = INT32_MAX;

int ClampSeconds(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int>(v);
}

}  // namespace

extern "C" {

int MPWP_GetUserLastModifyTime(const char *domain, const char *uid, const PasswordPolicy *policy, int64_t *out) {
    if (!domain || !*domain || !uid || !*uid || !out) return 100;
    *out = 0;
    PasswordPolicy loaded;
    if (!policy) {
        MPWP_PwdPolicyLoad(domain, &loaded);  // a failed load leaves every field 0
        policy = &loaded;
    }
    int64_t last = 0;
    PasswordHistoryRecord rec;
    if (PWDEX_ExtRecordGetAt(uid, &rec, 0) == 0) last = rec.set_time;
    if (last > 0 && policy->recalc_after_period_changed && last < policy->force_change_period_lastmodify)
        last = policy->force_change_period_lastmodify;
    if (last == 0) last = policy->force_change_period_lastmodify;
    *out = last;
    return 0;
}

int MPWP_SecsToExpire(const char *uid, int *secs) {
    if (!uid || !*uid || !secs) return 100;
    *secs = kNever;
    if (MUF_UserFlagTest(uid, USER_FLAG_NEVER_EXPIRE) == 1) return 0;
    tw::PolicyUser u = tw::ResolvePolicyUser(uid);
    PasswordPolicy policy;
    int rc = MPWP_PwdPolicyLoad(u.domain, &policy);
    if (rc != 0) return rc;
    int64_t last = 0;
    if (policy.force_change_period > 0 && u.id[0] &&
        MPWP_GetUserLastModifyTime(u.domain, u.id, &policy, &last) == 0 && last > 0) {
        int64_t period = static_cast<int64_t>(policy.force_change_period) * 86400;
        *secs = ClampSeconds(period - (static_cast<int64_t>(tw::Now()) - last));
    }
    return 0;
}

int MPWP_PasswdExpire(const char *uid) {
    if (!uid) return 100;
    if (MUF_UserFlagTest(uid, USER_FLAG_NEVER_EXPIRE) == 1) return 0;
    if (MUF_UserFlagTest(uid, USER_FLAG_MUST_CHANGE) == 1) return 1;
    int secs = kNever;
    if (MPWP_SecsToExpire(uid, &secs) != 0) return 0;
    return secs < 1 ? 2 : 0;
}

}  // extern "C"
