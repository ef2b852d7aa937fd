// Password policy: the policy file's ranges and its written form, the rule
// checks with their reason bits, the regular-expression rules, the history
// file and the expiry answers.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <dirent.h>

#include "accounts_fixture.h"
#include "foundation/host/clock.h"
#include "foundation/host/io.h"

namespace {

class PolicyTest : public acctest::AccountsTest {
protected:
    std::string PolicyFile() { return root.path("etc/passwd_policy.conf"); }
    void WritePolicy(const std::string &text) { twtest::WriteFile(PolicyFile(), text); }

    void InsertPassword(const std::string &uid, const char *passwd, uint32_t when, int maximum = 10) {
        PasswordHistoryRecord rec{};
        rec.set_time = when;
        MD5Data(passwd, strlen(passwd), rec.digest, 0);
        ASSERT_EQ(PWDEX_ExtRecordInsert(uid.c_str(), &rec, maximum), 0);
    }
    std::string HistoryFile(const std::string &uid) { return Home(uid) + "/.passwd_extend"; }
    std::string DomainFile(const std::string &name) {
        char dir[TW_PATH_MAX];
        GetDomainDir("localdomain", dir);
        return std::string(dir) + "/" + name;
    }
};

TEST_F(PolicyTest, LoadKeepsRangesAndUpdateWritesNineteenLines) {
    WritePolicy(
        "min_len = 3\n"                 // below 4: keeps the default
        "max_len=0\r\n"                 // 0 accepted: no maximum
        "keep_history = 11\n"           // above 10: ignored
        "KEEP_HISTORY = 5\n"            // case matters
        "  char_set_number   =  7\r"    // blanks around key and value; flag stored as 1
        "force_change_period = 90\n"
        "force_change_period_lastmodify = 0\n"  // must be positive
        "change_alert_day = 2x\n"       // leading digits count
        "min_len =\n"                   // empty value ignored
        "no equals sign\n"
        "user_notice_after_days = -5\n");  // any value kept as is
    PasswordPolicy p;
    ASSERT_EQ(MPWP_PwdPolicyLoad(nullptr, &p), 0);
    EXPECT_EQ(p.min_len, 4);
    EXPECT_EQ(p.max_len, 0);
    EXPECT_EQ(p.keep_history, 0);
    EXPECT_EQ(p.char_set_number, 1);
    EXPECT_EQ(p.force_change_period, 90);
    EXPECT_EQ(p.force_change_period_lastmodify, 0);
    EXPECT_EQ(p.change_alert_day, 2);
    EXPECT_EQ(p.user_notice_after_days, -5);

    p.keep_history = 3;
    p.force_change_period_lastmodify = 1700000000;
    // Written to the domain's own file, which reading then prefers over
    // the installation's.
    ASSERT_EQ(MPWP_PwdPolicyUpdate(nullptr, &p), 0);
    EXPECT_EQ(twtest::ReadFile(DomainFile("passwd_policy.conf")),
              "keep_history = 3\nmin_len = 4\nmax_len = 0\nforce_change_period = 90\n"
              "force_change_period_lastmodify = 1700000000\nchange_alert_day = 2\n"
              "change_at_first_login = 0\nexpired_alert_only = 0\nrecalc_after_period_changed = 0\n"
              "char_set_lower_alpha = 0\nchar_set_upper_alpha = 0\nchar_set_alpha = 0\n"
              "char_set_number = 1\nchar_set_nonalphanum = 0\nadm_expired_report = 0\n"
              "adm_expired_report_value = 0\nuser_notice_enabled = 0\nuser_notice_before_days = 0\n"
              "user_notice_after_days = -5\n");
    PasswordPolicy again;
    ASSERT_EQ(MPWP_PwdPolicyLoad(nullptr, &again), 0);
    EXPECT_EQ(memcmp(&p, &again, sizeof p), 0);
}

TEST_F(PolicyTest, MissingFileLoadsZeroAndUpdateLeavesNoTemporaryFile) {
    PasswordPolicy p;
    EXPECT_EQ(MPWP_PwdPolicyLoad(nullptr, &p), 103);
    EXPECT_EQ(p.min_len, 0);
    EXPECT_EQ(MPWP_PwdPolicyLoad(nullptr, nullptr), 100);

    // A rewrite whose write fails keeps the old file whole and leaves
    // nothing beside it.
    twtest::WriteFile(DomainFile("passwd_policy.conf"), "min_len = 8\n");
    MPWP_PwdPolicyLoadDefault(&p);
    tw::fault::Set(1, tw::fault::kFail);
    EXPECT_EQ(MPWP_PwdPolicyUpdate(nullptr, &p), 102);
    tw::fault::Set(0, tw::fault::kFail);
    EXPECT_EQ(twtest::ReadFile(DomainFile("passwd_policy.conf")), "min_len = 8\n");
    DIR *d = opendir(DomainFile("").c_str());
    ASSERT_NE(d, nullptr);
    while (dirent *e = readdir(d)) EXPECT_EQ(strstr(e->d_name, "passwd_policy.conf."), nullptr) << e->d_name;
    closedir(d);
}

TEST_F(PolicyTest, RuleChecksReportEveryBrokenRule) {
    struct Case {
        const char *policy;  // null: no policy file
        const char *passwd;
        int bits;
    };
    const char *strict =
        "min_len = 6\nmax_len = 10\nchar_set_lower_alpha = 1\nchar_set_upper_alpha = 1\n"
        "char_set_number = 1\nchar_set_nonalphanum = 1\n";
    const Case cases[] = {
        {nullptr, "abc", MPWP_TOO_SHORT},
        {nullptr, "abcd", 0},
        {"min_len = 4\n", "abc", MPWP_TOO_SHORT},
        {strict, "Abc1!x", 0},
        {strict, "Ab1!", MPWP_TOO_SHORT},
        {strict, "Abcdefgh1!x", MPWP_TOO_LONG},
        {strict, "ABCDE1!", MPWP_NO_LOWER},
        {strict, "abcde1!", MPWP_NO_UPPER},
        {strict, "Abcdef!", MPWP_NO_DIGIT},
        {strict, "Abcdef1", MPWP_NO_OTHER},
        {strict, "12", MPWP_TOO_SHORT | MPWP_NO_LOWER | MPWP_NO_UPPER | MPWP_NO_OTHER},
        {"char_set_alpha = 1\n", "1234!", MPWP_NO_ALPHA},
        {"char_set_alpha = 1\n", "1234z", 0},
        {"char_set_nonalphanum = 1\n", "abc d", 0},  // a space is neither letter nor digit
    };
    for (const Case &c : cases) {
        if (c.policy)
            WritePolicy(c.policy);
        else
            unlink(PolicyFile().c_str());
        int bits = -1;
        EXPECT_EQ(MPWP_ValidPasswd(nullptr, c.passwd, &bits), c.bits ? -1 : 0) << c.passwd;
        EXPECT_EQ(bits, c.bits) << c.passwd;
        int reason = -1;
        EXPECT_EQ(password_syntax_ex(nullptr, c.passwd, &reason), c.bits ? 0 : 1) << c.passwd;
        EXPECT_EQ(reason, c.bits) << c.passwd;
    }
    int reason = 7;
    EXPECT_EQ(password_syntax_ex(nullptr, nullptr, &reason), 0);
    EXPECT_EQ(reason, 7);
    EXPECT_EQ(MPWP_ValidPasswd(nullptr, "x", nullptr), 100);
}

TEST_F(PolicyTest, RegularExpressionRulesReplaceThePolicyChecks) {
    WritePolicy("min_len = 8\nchar_set_number = 1\n");
    struct Case {
        const char *conf;
        const char *passwd;
        int bits;
    };
    const char *both = "PASSWD_CHECK_REGEXP_ENABLED=1\nPASSWD_CHECK_REGEXP1=[a-z]\nPASSWD_CHECK_REGEXP3=^.$\n";
    const char *either = "PASSWD_CHECK_REGEXP_ENABLED=1\nPASSWD_CHECK_REGEXP_METHOD=OR\n"
                         "PASSWD_CHECK_REGEXP1=^[0-9]+$\nPASSWD_CHECK_REGEXP2=(x\nPASSWD_CHECK_REGEXP5=^x\n";
    const Case cases[] = {
        {both, "a", 0},                 // every expression matches; min_len 8 does not apply
        {both, "ab", MPWP_BAD_REGEXP},  // the second does not match
        {both, "1", MPWP_BAD_REGEXP},
        {either, "123", 0},
        {either, "xyz", 0},
        {either, "abc", MPWP_BAD_REGEXP},  // "(x" does not compile and is skipped
        {either, "(x", MPWP_BAD_REGEXP},  // nor is it taken as literal text
        // Switched on without expressions, or switched off: the policy applies.
        {"PASSWD_CHECK_REGEXP_ENABLED=1\n", "a", MPWP_TOO_SHORT | MPWP_NO_DIGIT},
        {"PASSWD_CHECK_REGEXP_ENABLED=0\nPASSWD_CHECK_REGEXP1=.\n", "abcdefgh", MPWP_NO_DIGIT},
    };
    for (const Case &c : cases) {
        twtest::WriteFile(DomainFile("roduva.conf"), c.conf);
        int bits = -1;
        MPWP_ValidPasswd(nullptr, c.passwd, &bits);
        EXPECT_EQ(bits, c.bits) << c.conf << " / " << c.passwd;
    }
    twtest::WriteFile(DomainFile("roduva.conf"), either);
    int enabled = 0, all = 1, count = 0;
    const char *patterns[5];
    ASSERT_EQ(MPWP_LoadPolicyRegexp(nullptr, &enabled, &all, &count, patterns), 0);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(all, 0);
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(patterns[4], "^x");
    EXPECT_EQ(patterns[2], nullptr);
}

TEST_F(PolicyTest, HistoryRefusesRecentPasswordsAndKeepsItsHeader) {
    MakeAccount("ann");
    const char *uid = "ann@localdomain";
    const char *old[] = {"first1", "second2", "third3", "fourth4", "fifth5"};
    for (int i = 0; i < 5; ++i) InsertPassword(uid, old[i], 1000 + i, 5);
    EXPECT_EQ(ModeOf(HistoryFile(uid)), 0600);

    uint8_t header[512];
    ASSERT_EQ(PWDEX_RecordGet(uid, header), 0);
    EXPECT_EQ(header[0], 1);  // version of a new file
    header[100] = 0x5a;
    ASSERT_EQ(PWDEX_RecordSet(uid, header), 0);

    // A sixth insert with a maximum of 5 drops the oldest.
    InsertPassword(uid, "sixth6", 1005, 5);
    PasswordHistoryRecord *list = nullptr;
    int count = 0;
    ASSERT_EQ(PWDEX_ExtRecordGetList(uid, &list, &count), 0);
    ASSERT_EQ(count, 5);
    EXPECT_EQ(list[0].set_time, 1005u);
    EXPECT_EQ(list[4].set_time, 1001u);
    PWDEX_ExtRecordFreeList(&list, &count);
    EXPECT_EQ(list, nullptr);
    ASSERT_EQ(PWDEX_RecordGet(uid, header), 0);
    EXPECT_EQ(header[100], 0x5a);

    // "fourth4" was set three changes ago (record 2).
    struct Case {
        int keep;
        const char *passwd;
        int bits;
    };
    const Case cases[] = {{3, "fourth4", MPWP_IN_HISTORY}, {2, "fourth4", 0}, {10, "first1", 0}, {1, "sixth6", MPWP_IN_HISTORY}};
    for (const Case &c : cases) {
        WritePolicy("keep_history = " + std::to_string(c.keep) + "\n");
        int bits = -1;
        MPWP_ValidPasswd("ANN", c.passwd, &bits);  // the ID is normalised first
        EXPECT_EQ(bits, c.bits) << c.keep << " " << c.passwd;
    }

    PasswordHistoryRecord at;
    EXPECT_EQ(PWDEX_ExtRecordGetAt(uid, &at, 5), PWDEX_ERR_IO);
    ASSERT_EQ(PWDEX_ExtRecordGetAt(uid, &at, 2), 0);
    EXPECT_EQ(at.set_time, 1003u);
}

TEST_F(PolicyTest, DamagedOrMissingHistory) {
    MakeAccount("bob");
    const char *uid = "bob@localdomain";
    uint8_t header[512];
    PasswordHistoryRecord rec{};
    EXPECT_EQ(PWDEX_RecordGet(uid, header), PWDEX_ERR_MISSING);
    EXPECT_EQ(PWDEX_RecordSet(uid, header), PWDEX_ERR_OPEN);  // only once the file exists
    EXPECT_EQ(PWDEX_ExtRecordGetAt(uid, &rec, 0), PWDEX_ERR_MISSING);
    EXPECT_EQ(PWDEX_ExtRecordInsert(uid, &rec, 0), PWDEX_ERR_NULL);

    // Shorter than its header: refused by size, and an insert adds nothing.
    twtest::WriteFile(HistoryFile(uid), std::string(100, 'x'), 0600);
    PasswordHistoryRecord *list = nullptr;
    int count = 0;
    EXPECT_EQ(PWDEX_ExtRecordGetList(uid, &list, &count), PWDEX_ERR_MEMORY);
    EXPECT_EQ(PWDEX_ExtRecordInsert(uid, &rec, 5), PWDEX_ERR_MEMORY);
    EXPECT_EQ(twtest::ReadFile(HistoryFile(uid)), std::string(100, 'x'));
    // Read errors never block a change: the history check finds no match.
    WritePolicy("keep_history = 5\n");
    int bits = -1;
    EXPECT_EQ(MPWP_ValidPasswd(uid, "goodpass", &bits), 0);
}

TEST_F(PolicyTest, ExpiryFollowsPolicyHistoryAndFlags) {
    const int64_t now = 1800000000;
    tw::PinNowForTest(now);
    MakeAccount("cat");
    const char *uid = "cat@localdomain";
    const int64_t day = 86400;
    struct Case {
        const char *policy;  // null: no policy file
        int64_t last_change; // 0: no history
        int flags;
        int secs_rc;
        int secs;
        int expire;
    };
    const Case cases[] = {
        {"force_change_period = 90\n", now - 90 * day, 0, 0, 0, 2},
        {"force_change_period = 90\n", now - 89 * day, 0, 0, static_cast<int>(day), 0},
        {"force_change_period = 90\n", now - 100 * day, 0, 0, static_cast<int>(-10 * day), 2},
        {"force_change_period = 90\n", now - 100 * day, USER_FLAG_NEVER_EXPIRE, 0, INT_MAX, 0},
        {"force_change_period = 90\n", now - 10 * day, USER_FLAG_MUST_CHANGE, 0, static_cast<int>(80 * day), 1},
        {nullptr, now - 100 * day, USER_FLAG_MUST_CHANGE, 103, INT_MAX, 1},
        {nullptr, now - 100 * day, 0, 103, INT_MAX, 0},
        {"force_change_period = 0\n", now - 1000 * day, 0, 0, INT_MAX, 0},
        // No history and no reference time: not known, so a new user does
        // not expire at once.
        {"force_change_period = 90\n", 0, 0, 0, INT_MAX, 0},
        // No history: the reference time stands in.
        {"force_change_period = 90\nforce_change_period_lastmodify = 1792310400\n", 0, 0, 0,
         static_cast<int>(day), 0},
        // The reference time is the earliest last change with recalculation.
        {"force_change_period = 90\nforce_change_period_lastmodify = 1799913600\nrecalc_after_period_changed = 1\n",
         now - 100 * day, 0, 0, static_cast<int>(89 * day), 0},
        // A period too long for 32 bits is clamped, not wrapped.
        {"force_change_period = 2000000000\n", now - day, 0, 0, INT_MAX, 0},
    };
    for (const Case &c : cases) {
        if (c.policy)
            WritePolicy(c.policy);
        else
            unlink(PolicyFile().c_str());
        unlink(HistoryFile(uid).c_str());
        if (c.last_change) InsertPassword(uid, "x", static_cast<uint32_t>(c.last_change));
        ASSERT_EQ(MUF_UserFlagSet(uid, c.flags, MUF_MODE_REPLACE), 0);
        int secs = 0;
        EXPECT_EQ(MPWP_SecsToExpire(uid, &secs), c.secs_rc) << (c.policy ? c.policy : "-");
        EXPECT_EQ(secs, c.secs) << (c.policy ? c.policy : "-") << c.flags;
        EXPECT_EQ(MPWP_PasswdExpire(uid), c.expire) << (c.policy ? c.policy : "-") << c.flags;
    }
    tw::PinNowForTest(0);
}

}  // namespace
