// The password policy: the policy file of a domain ("passwd_policy.conf",
// key = value lines with a range per key), the regular-expression rules of
// the domain's application settings, and the check of a new password that
// reports every rule it breaks as a reason bit.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex.h>
#include <string_view>
#include <sys/stat.h>

#include "accounts/policy_user.h"
#include "foundation/host/atomic_file.h"
#include "foundation/host/file_read.h"
#include "foundation/storage_layout.h"
#include "tarnwick_accounts.h"
#include "tarnwick_foundation.h"

namespace {

// How a key's value is accepted: a range (kRange), 0 or a range (kZeroOr),
// any value stored as 0 or 1 (kFlag), any value stored as is (kAny).
enum class Accept { kRange, kZeroOr, kFlag, kAny };

// One row of the key table; offset locates the key's int32 field inside PasswordPolicy, and low
// and high are read only by kRange and kZeroOr.
struct PolicyKey {
    const char *name;
    size_t offset;
    Accept accept;
    long low, high;
};

// Turns a field name into its row, so the key's text in the file is the field's own name.
#define TW_KEY(field, accept, low, high) {#field, offsetof(PasswordPolicy, field), accept, low, high}
constexpr PolicyKey kKeys[] = {
    TW_KEY(keep_history, Accept::kRange, 0, 10),
    TW_KEY(min_len, Accept::kRange, 4, 256),
    TW_KEY(max_len, Accept::kZeroOr, 4, 256),
    TW_KEY(force_change_period, Accept::kRange, 0, INT32_MAX),
    TW_KEY(force_change_period_lastmodify, Accept::kRange, 1, INT32_MAX),
    TW_KEY(change_alert_day, Accept::kRange, 0, INT32_MAX),
    TW_KEY(change_at_first_login, Accept::kFlag, 0, 0),
    TW_KEY(expired_alert_only, Accept::kFlag, 0, 0),
    TW_KEY(recalc_after_period_changed, Accept::kFlag, 0, 0),
    TW_KEY(char_set_lower_alpha, Accept::kFlag, 0, 0),
    TW_KEY(char_set_upper_alpha, Accept::kFlag, 0, 0),
    TW_KEY(char_set_alpha, Accept::kFlag, 0, 0),
    TW_KEY(char_set_number, Accept::kFlag, 0, 0),
    TW_KEY(char_set_nonalphanum, Accept::kFlag, 0, 0),
    TW_KEY(adm_expired_report, Accept::kAny, 0, 0),
    TW_KEY(adm_expired_report_value, Accept::kAny, 0, 0),
    TW_KEY(user_notice_enabled, Accept::kAny, 0, 0),
    TW_KEY(user_notice_before_days, Accept::kAny, 0, 0),
    TW_KEY(user_notice_after_days, Accept::kAny, 0, 0),
};
#undef TW_KEY
// Fails to compile when nineteen keys times four bytes no longer equals the struct's size, so a
// field added to PasswordPolicy without a row (or a row without a field) is caught.
static_assert(sizeof kKeys / sizeof kKeys[0] * sizeof(int32_t) == sizeof(PasswordPolicy));

// Reads and writes through the key's offset, so loading, writing and updating need no per-field
// code.
int32_t &Field(PasswordPolicy *p, const PolicyKey &k) {
    return *reinterpret_cast<int32_t *>(reinterpret_cast<char *>(p) + k.offset);
}

// Strips spaces only; a tab around a key stays and makes the key match no name.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// One line of the file: ignored unless its key is one of the nineteen and
// its value lies in that key's range.
void ApplyLine(std::string_view line, PasswordPolicy *p) {
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = Trim(line.substr(0, eq));
    std::string_view rest = line.substr(eq + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // A line such as "min_len =" with nothing after the sign is skipped, leaving the default.
    if (key.empty() || rest.empty()) return;
    char num[32];
    // Values longer than 31 characters are cut; strtol only reads the leading digits anyway, so
    // "12 days" gives 12.
    size_t n = rest.size() < sizeof num - 1 ? rest.size() : sizeof num - 1;
    memcpy(num, rest.data(), n);
    num[n] = '\0';
    errno = 0;
    // No digits give 0: "keep_history = abc" stores 0, while "min_len = abc" is out of 4..256 and
    // ignored.
    long v = strtol(num, nullptr, 10);
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return;
    // Each line sets at most one field; when a key appears twice the later line wins.
    for (const PolicyKey &k : kKeys) {
        if (key != k.name) continue;
        switch (k.accept) {
        case Accept::kRange:
            if (v < k.low || v > k.high) return;
            break;
        case Accept::kZeroOr:
            if (v != 0 && (v < k.low || v > k.high)) return;
            break;
        case Accept::kFlag:
            // "change_at_first_login = 7" is stored as 1.
            v = v != 0;
            break;
        case Accept::kAny:
            break;
        }
        Field(p, k) = static_cast<int32_t>(v);
        return;
    }
}

const char *DomainOrDefault(const char *domain) {
    // An empty or null domain falls back to GINI's MYDOMAIN when GINI is set, else to an empty
    // string.
    return (domain && *domain) ? domain : (GINI ? GINI->MYDOMAIN : "");
}

// The policy file a domain writes; with one domain the installation's.
bool PolicyWritePath(const char *domain, char *out, size_t size) {
    if (isMultiDomain()) return tw::DomainFilePath(DomainOrDefault(domain), tw::layout::kPasswdPolicy, out, size);
    char rel[64];
    snprintf(rel, sizeof rel, "%s/%s", tw::layout::kPasswdPolicyDir, tw::layout::kPasswdPolicy);
    return TW_Path(out, size, rel) > 0;
}

// The policy file a domain reads: its own, else the installation's.
bool PolicyReadPath(const char *domain, char *out, size_t size) {
    struct stat st;
    // A domain without its own policy file reads the installation's file, though updates go to the
    // domain's path.
    if (isMultiDomain() && PolicyWritePath(domain, out, size) && stat(out, &st) == 0) return true;
    char rel[64];
    snprintf(rel, sizeof rel, "%s/%s", tw::layout::kPasswdPolicyDir, tw::layout::kPasswdPolicy);
    return TW_Path(out, size, rel) > 0;
}

// 1 when pattern (POSIX extended) matches somewhere in text, 0 when not,
// -1 when it does not compile (such an expression is skipped).
int TryPattern(const char *pattern, const char *text) {
    regex_t re;
    // The expression is compiled on every call and freed before return; REG_NOSUB because only
    // match or no match is needed.
    if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0) return -1;
    int hit = regexec(&re, text, 0, nullptr, 0) == 0 ? 1 : 0;
    regfree(&re);
    return hit;
}

bool HasByte(const char *s, bool (*pred)(unsigned char)) {
    for (; *s; ++s)
        if (pred(static_cast<unsigned char>(*s))) return true;
    return false;
}
bool IsLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool IsAlpha(unsigned char c) { return IsLower(c) || IsUpper(c); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Spaces, punctuation and any byte of 0x80 or above all count as "other".
bool IsOther(unsigned char c) { return !IsAlpha(c) && !IsDigit(c); }

// 0x100 when the password's digest is one of the newest keep records of
// the user's history; a history that cannot be read matches nothing.
int HistoryBits(const char *uid, const char *passwd, int keep) {
    // keep_history 0 turns the history check off without reading the file.
    if (keep <= 0) return 0;
    PasswordHistoryRecord *list = nullptr;
    int count = 0;
    if (PWDEX_ExtRecordGetList(uid, &list, &count) != 0) return 0;
    char digest[33];
    MD5Data(passwd, strlen(passwd), digest, 0);
    int bits = 0;
    // The history is newest first, so i < keep limits the check to the last keep passwords; for
    // example, keep 3 with five records compares records 0..2 only.
    for (int i = 0; i < count && i < keep; ++i)
        if (strncmp(list[i].digest, digest, sizeof list[i].digest) == 0) bits = MPWP_IN_HISTORY;
    PWDEX_ExtRecordFreeList(&list, &count);
    return bits;
}

int RegexpBits(const char *passwd, int all_must_match, const char *const patterns[5]) {
    // All mode: a pattern that does not match fails the password, while one that fails to compile
    // (-1) is passed over.
    if (all_must_match) {
        for (int i = 0; i < 5; ++i)
            if (patterns[i] && TryPattern(patterns[i], passwd) == 0) return MPWP_BAD_REGEXP;
        return 0;
    }
    // Or mode: one matching pattern is enough; if none match or none compile the password fails.
    for (int i = 0; i < 5; ++i)
        if (patterns[i] && TryPattern(patterns[i], passwd) == 1) return 0;
    return MPWP_BAD_REGEXP;
}

int PolicyBits(const char *passwd, const PasswordPolicy &p) {
    // Length is counted in bytes, so a multibyte character counts more than once against min_len
    // and max_len.
    long len = static_cast<long>(strlen(passwd));
    int bits = 0;
    if (p.min_len > 0 && len < p.min_len) bits |= MPWP_TOO_SHORT;
    if (p.max_len > 0 && len > p.max_len) bits |= MPWP_TOO_LONG;
    if (p.char_set_lower_alpha && !HasByte(passwd, IsLower)) bits |= MPWP_NO_LOWER;
    if (p.char_set_upper_alpha && !HasByte(passwd, IsUpper)) bits |= MPWP_NO_UPPER;
    if (p.char_set_alpha && !HasByte(passwd, IsAlpha)) bits |= MPWP_NO_ALPHA;
    if (p.char_set_number && !HasByte(passwd, IsDigit)) bits |= MPWP_NO_DIGIT;
    if (p.char_set_nonalphanum && !HasByte(passwd, IsOther)) bits |= MPWP_NO_OTHER;
    return bits;
}

}  // namespace

extern "C" {

int MPWP_PwdPolicyLoadDefault(PasswordPolicy *policy) {
    if (!policy) return 100;
    // Only min_len has a default; zero turns off the other limits and character rules in
    // PolicyBits.
    memset(policy, 0, sizeof *policy);
    policy->min_len = 4;
    return 0;
}

int MPWP_PwdPolicyLoad(const char *domain, PasswordPolicy *policy) {
    if (!policy) return 100;
    // Cleared first, so on any failure the caller sees an all-zero policy.
    memset(policy, 0, sizeof *policy);
    char path[TW_PATH_MAX];
    if (!PolicyReadPath(domain, path, sizeof path)) return 103;
    char *text = nullptr;
    int len = 0;
    // A read that fails for lack of memory is 101; any other failure is 103.
    if (tw::ReadFileCapped(path, tw::layout::kConfigCap, &text, &len) != 0) return errno == ENOMEM ? 101 : 103;
    // Defaults are applied only once the file has been read, then each line overrides them.
    MPWP_PwdPolicyLoadDefault(policy);
    std::string_view rest(text, static_cast<size_t>(len));
    while (!rest.empty()) {
        size_t end = rest.find_first_of("\r\n");
        std::string_view line = rest.substr(0, end);
        // CR and LF each end a line; the empty line between "\r\n" is skipped by ApplyLine, which
        // finds no "=".
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        ApplyLine(line, policy);
    }
    free(text);
    return 0;
}

int MPWP_PwdPolicyUpdate(const char *domain, const PasswordPolicy *policy) {
    if (!policy) return 100;
    char path[TW_PATH_MAX];
    if (!PolicyWritePath(domain, path, sizeof path)) {
        LOG_FileLine(TW_ErrorLog(), "passwd_policy: can not open file to write (%s).", DomainOrDefault(domain));
        return 102;
    }
    tw::AtomicFile out(path, 0644);
    // A copy, because Field needs a non-const policy.
    PasswordPolicy copy = *policy;
    for (const PolicyKey &k : kKeys) {
        char line[128];
        // Every key is written in table order, including those still 0, so the next load restores
        // each value that passed the load's ranges.
        int n = snprintf(line, sizeof line, "%s = %d\n", k.name, static_cast<int>(Field(&copy, k)));
        out.write(line, static_cast<size_t>(n));
    }
    if (out.commit() != 0) {
        LOG_FileLine(TW_ErrorLog(), "passwd_policy: can not open file to write (%s).", path);
        return 102;
    }
    return 0;
}

int MPWP_LoadPolicyRegexp(const char *domain, int *enabled, int *all_must_match, int *count,
                          const char *patterns[5]) {
    if (!enabled || !all_must_match || !count || !patterns) return 100;
    *enabled = 0;
    *all_must_match = 1;
    *count = 0;
    for (int i = 0; i < 5; ++i) patterns[i] = nullptr;
    char path[TW_PATH_MAX];
    // The rules come from the domain's settings file when there are several domains, else from the
    // site settings; a path that cannot be built leaves the defaults and still returns 0.
    bool ok = isMultiDomain() ? tw::DomainFilePath(DomainOrDefault(domain), tw::layout::kDomainConf, path, sizeof path)
                              : TW_Path(path, sizeof path, tw::layout::kSiteConf) > 0;
    if (!ok) return 0;
    const char *on = file_env(path, "PASSWD_CHECK_REGEXP_ENABLED");
    *enabled = on ? atoi(on) : 0;
    const char *method = file_env(path, "PASSWD_CHECK_REGEXP_METHOD");
    // Any method other than "or" (in any case) keeps all-must-match.
    if (method && strcasecmp(method, "or") == 0) *all_must_match = 0;
    for (int i = 0; i < 5; ++i) {
        char key[32];
        snprintf(key, sizeof key, "PASSWD_CHECK_REGEXP%d", i + 1);
        const char *expr = file_env(path, key);
        // Slots with an empty or missing expression stay null, so count can be smaller than the
        // highest slot used.
        if (expr && *expr) {
            patterns[i] = expr;
            ++*count;
        }
    }
    return 0;
}

int MPWP_ValidPasswd(const char *uid, const char *passwd, int *reason) {
    if (!passwd || !reason) return 100;
    *reason = 0;
    tw::PolicyUser u = tw::ResolvePolicyUser(uid);
    PasswordPolicy policy;
    // A policy that fails to load is all zeros and does not stop the check.
    bool have_policy = MPWP_PwdPolicyLoad(u.domain, &policy) == 0;
    int bits = 0;
    // History is checked whichever rule set follows, but only with a loaded policy and a resolved
    // id.
    if (have_policy && u.id[0]) bits |= HistoryBits(u.id, passwd, policy.keep_history);
    int enabled = 0, all = 1, count = 0;
    const char *patterns[5];
    MPWP_LoadPolicyRegexp(u.domain, &enabled, &all, &count, patterns);
    // With regular expressions on, they replace the length and character rules; without a loaded
    // policy only passwords of three bytes or fewer are refused.
    if (enabled && count > 0)
        bits |= RegexpBits(passwd, all, patterns);
    else if (!have_policy)
        bits |= strlen(passwd) <= 3 ? MPWP_TOO_SHORT : 0;
    else
        bits |= PolicyBits(passwd, policy);
    *reason = bits;
    // -1 whenever any reason bit is set; reason then holds every rule broken, not just the first.
    return bits ? -1 : 0;
}

int password_syntax_ex(const char *uid, const char *passwd, int *reason) {
    // Inverts the sense: 1 means acceptable, 0 means refused or no password given.
    if (!passwd) return 0;
    int bits = 0;
    int rc = MPWP_ValidPasswd(uid, passwd, &bits);
    if (reason) *reason = bits;
    return rc == 0 ? 1 : 0;
}

// Checks without a user id and discards the reason bits.
int password_syntax(const char *passwd) { return password_syntax_ex(nullptr, passwd, nullptr); }

}  // extern "C"
