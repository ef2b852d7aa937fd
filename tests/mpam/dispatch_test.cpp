// Running chains: control flags, gathered security levels, early exits,
// empty chains, verify across facilities, setcred by level, data sources
// around modules and the caller's identity record, the log and its masks.
#include <algorithm>
#include <climits>
#include <cstring>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "mpam_test_util.h"

using mpamtest::Block;
using mpamtest::Calls;
using mpamtest::Handle;
using mpamtest::MpamTest;

namespace {

// Before each test, the fixture copies the test PAM, data-source and ZEL libraries into the module
// directory. It keeps the returned paths of the PAM and ZEL libraries: ZEL lines need an absolute
// path, and the error log shows a module by its full path.
class DispatchTest : public MpamTest {
protected:
    void SetUp() override {
        pam_ = Install(TEST_PAM_MODULE, "t.so");
        Install(TEST_DS_MODULE, "ds.so");
        zel_ = Install(TEST_ZEL_MODULE, "zel.so");
    }
    std::string pam_, zel_;
};

}  // namespace

// Each case holds the chain lines, the expected return code, the levels gathered in auth_flags,
// the call trace the test module records, and an error-log substring, where null skips the log
// check. The level is the fourth field, and auth_flags ORs the levels of entries that succeeded.
// For example, requisite 1 succeeds, optional 2 succeeds and requisite 8 succeeds, giving 1|2|8 =
// 11. When two optional entries fail with 5 and 6, the chain reports 9 rather than either module's
// code. A failed sufficient entry (9) is ignored when a later requisite one succeeds, so the
// result is 0 with level 4.
TEST_F(DispatchTest, ControlFlags) {
    struct Case {
        std::vector<std::string> lines;
        int rc;
        uint32_t auth_flags;
        const char *calls;
        const char *last_log;
    } cases[] = {
        {{"pam auth requisite 1 t.so NONE tag=a auth=7", "pam auth requisite 2 t.so NONE tag=b"}, 7, 0, "a:auth",
         "authentication: fail - terminate with requisite control flag, pam_sm_authenticate() called while "},
        {{"pam auth requisite 1 t.so NONE tag=a", "pam auth requisite 2 t.so NONE tag=b auth=7"}, 7, 1,
         "a:auth,b:auth", nullptr},
        {{"pam auth sufficient 2 t.so NONE tag=a", "pam auth requisite 4 t.so NONE tag=b auth=9"}, 0, 2, "a:auth",
         "authentication: success - terminate with sufficient control flag, pam_sm_authenticate() called while "},
        {{"pam auth sufficient 2 t.so NONE tag=a auth=9", "pam auth requisite 4 t.so NONE tag=b auth=13"}, 13, 0,
         "a:auth,b:auth", nullptr},
        {{"pam auth sufficient 2 t.so NONE tag=a auth=9", "pam auth requisite 4 t.so NONE tag=b"}, 0, 4,
         "a:auth,b:auth", "authentication: success - terminate normally"},
        {{"pam auth optional 1 t.so NONE tag=a auth=5", "pam auth optional 2 t.so NONE tag=b auth=6"}, 9, 0,
         "a:auth,b:auth", "authentication: fail - terminate normally"},
        {{"pam auth optional 1 t.so NONE tag=a", "pam auth optional 2 t.so NONE tag=b auth=6"}, 0, 1,
         "a:auth,b:auth", "authentication: success - terminate normally"},
        {{"pam auth requisite 1 t.so NONE tag=a", "pam auth optional 2 t.so NONE tag=b",
          "pam auth requisite 8 t.so NONE tag=c"},
         0, 11, "a:auth,b:auth,c:auth", "authentication: success - terminate normally"},
        {{"pam account requisite 1 t.so NONE tag=x acct=9", "pam auth requisite 2 t.so NONE tag=a"}, 0, 2, "a:auth",
         nullptr},
        // A module without the entry point is passed over.
        {{"pam auth requisite 1 ds.so", "pam auth optional 2 t.so NONE tag=b auth=6"}, 9, 0, "b:auth",
         "authentication: fail - terminate normally"},
        {{"zel auth requisite 8 " + zel_ + " NONE tag=z"}, 0, 8, "z:zel", nullptr},
        {{"zel auth requisite 8 " + zel_ + " NONE tag=z rc=4", "pam auth requisite 1 t.so NONE tag=a"}, 4, 0, "z:zel",
         "authentication: fail - terminate with requisite control flag, zel_Verify() called while unknown module "
         "in progress"},
        {{"zel auth requisite 8 " + pam_, "pam auth requisite 1 t.so NONE tag=a"}, 0, 1, "a:auth",
         nullptr},
        {{"pam auth sufficient 1 pam_deny", "pam auth requisite 2 pam_permit"}, 0, 2, "", nullptr},
        {{"pam auth requisite 1 pam_deny", "pam auth requisite 2 pam_permit"}, 9, 0, "",
         "authentication: fail - terminate with requisite control flag, pam_sm_authenticate() called while "
         "pam_deny in progress"},
    };
    // Mask 8 admits only [AUTH] lines, which hold the termination messages checked below.
    MPAM_SetLogType(8);
    for (const auto &c : cases) {
        // Removing the log before each case means ErrorLog holds only that case's lines.
        unlink(root.path("log/error.log").c_str());
        Handle h = Init(Block(c.lines));
        ASSERT_TRUE(h) << c.lines[0];
        // The junk value proves that Authenticate resets auth_flags rather than ORing into what
        // was there.
        h->auth_flags = 0xdead;
        EXPECT_EQ(MPAM_Authenticate(h.get(), 0), c.rc) << c.lines[0];
        EXPECT_EQ(h->auth_flags, c.auth_flags) << c.lines[0];
        EXPECT_EQ(Calls(h.get()), c.calls) << c.lines[0];
        uint32_t level = 0;
        // The level accessor must report the same gathered value that the handle field holds.
        EXPECT_EQ(MPAM_AuthSecLvl(h.get(), &level), 0);
        EXPECT_EQ(level, c.auth_flags);
        if (c.last_log) {
            EXPECT_NE(ErrorLog().find(c.last_log), std::string::npos) << c.lines[0] << ErrorLog();
        }
    }
}

// Authenticate runs only auth entries and AcctMgmt only account entries, while Verify runs both
// kinds in file order. Entry y is optional and fails with 9, so acct_flags keeps only x's level 1
// and the result stays 0.
TEST_F(DispatchTest, OperationsPickTheirEntries) {
    Handle h = Init(Block({"pam account requisite 1 t.so NONE tag=x", "pam auth requisite 2 t.so NONE tag=a",
                           "pam account optional 4 t.so NONE tag=y acct=9"}));
    ASSERT_TRUE(h);
    EXPECT_EQ(MPAM_Authenticate(h.get(), 0), 0);
    EXPECT_EQ(Calls(h.get()), "a:auth");
    // Emptying CALLS clears the trace that Calls reads, so each operation's trace stands alone.
    pam_putenv(h.get(), "CALLS=");
    EXPECT_EQ(MPAM_AcctMgmt(h.get(), 0), 0);
    EXPECT_EQ(Calls(h.get()), "x:acct,y:acct");
    EXPECT_EQ(h->acct_flags, 1u);
    pam_putenv(h.get(), "CALLS=");
    // Both level fields are zeroed so the values checked after Verify come from Verify alone.
    h->auth_flags = h->acct_flags = 0;
    EXPECT_EQ(MPAM_Verify(h.get(), 0), 0);
    EXPECT_EQ(Calls(h.get()), "x:acct,a:auth,y:acct");
    EXPECT_EQ(h->auth_flags, 2u);
    EXPECT_EQ(h->acct_flags, 1u);
    uint32_t level = 0;
    EXPECT_EQ(MPAM_AcctSecLvl(h.get(), &level), 0);
    EXPECT_EQ(level, 1u);
    // A null output pointer or a null handle gives 103, the argument-error code used throughout.
    EXPECT_EQ(MPAM_AcctSecLvl(h.get(), nullptr), 103);
    EXPECT_EQ(MPAM_AuthSecLvl(nullptr, &level), 103);
}

// Each operation must return 102 and log its own message when it finds no entry of its facility.
// It must also return 103 for a null handle. SetCred counts auth entries, so an account-only chain
// is empty for it.
TEST_F(DispatchTest, EmptyChains) {
    Handle account_only = Init(Block({"pam account requisite 1 pam_permit"}));
    Handle auth_only = Init(Block({"pam auth requisite 1 pam_permit"}));
    ASSERT_TRUE(account_only && auth_only);
    // This handle is zeroed and has no chain, but it gets a zeroed result record of its own, so
    // only the missing chain sets it apart from a real handle.
    MPAM_HANDLE *none = static_cast<MPAM_HANDLE *>(calloc(1, sizeof(MPAM_HANDLE)));
    none->result = static_cast<MPAM_RESULT *>(calloc(1, sizeof(MPAM_RESULT)));
    Handle empty(none);
    struct Case {
        int (*op)(MPAM_HANDLE *, int);
        MPAM_HANDLE *h;
        const char *log;
    } cases[] = {
        {MPAM_Authenticate, account_only.get(), "[AUTH]:empty chain for authentication\n"},
        {MPAM_Authenticate, empty.get(), "[AUTH]:empty chain for authenticateion\n"},
        {MPAM_AcctMgmt, auth_only.get(), "[AUTH]:empty chain for account management\n"},
        {MPAM_AcctMgmt, empty.get(), "[AUTH]:empty chain for account management\n"},
        {MPAM_Verify, empty.get(), "[AUTH]:empty authentication chain\n"},
        {MPAM_SetCred, account_only.get(), "[AUTH]:empty chain for setcred\n"},
        {MPAM_SetCred, empty.get(), "[AUTH]:empty chain for setcred\n"},
    };
    MPAM_SetLogType(8);
    for (const auto &c : cases) {
        unlink(root.path("log/error.log").c_str());
        EXPECT_EQ(c.op(c.h, 0), 102) << c.log;
        EXPECT_NE(ErrorLog().find(c.log), std::string::npos) << c.log << ErrorLog();
        EXPECT_EQ(c.op(nullptr, 0), 103);
    }
}

// SetCred calls an auth PAM entry only when its level shares a bit with auth_flags. Here
// auth_flags is 2, so a (2) and c (3 & 2 = 2) are called and b (4) is not. The account entry and
// the ZEL entry are passed over. The last entry's library has no pam_sm_setcred, which is logged
// and not treated as failure. Only a has a data source, so only a:cred is wrapped in create and
// clear.
TEST_F(DispatchTest, SetCredCallsOnlyTheLevelsThatSucceeded) {
    // Levels: a (2) succeeds; b (4) fails; c (3) fails but shares bit 2;
    // x is an account entry; z is a ZEL entry; the last has no setcred.
    std::string text = Block({"pam auth optional 2 t.so ds.so tag=a", "pam auth optional 4 t.so NONE tag=b auth=9",
                              "pam auth optional 3 t.so NONE tag=c auth=9", "pam account requisite 2 t.so NONE tag=x",
                              "zel auth optional 2 " + zel_ + " NONE tag=z", "pam auth optional 2 ds.so"});
    Handle h = Init(text);
    ASSERT_TRUE(h);
    // The chain succeeds through the optional entry a, even though b and c fail.
    ASSERT_EQ(MPAM_Authenticate(h.get(), 0), 0);
    EXPECT_EQ(h->auth_flags, 2u);
    pam_putenv(h.get(), "CALLS=");
    MPAM_SetLogType(8);
    EXPECT_EQ(MPAM_SetCred(h.get(), 0), 0);
    EXPECT_EQ(Calls(h.get()), "a:create,a:cred,a:clear,c:cred");
    EXPECT_NE(ErrorLog().find("[AUTH]:" + root.path("pam_modules/ds.so") +
                              ": module API \"pam_sm_setcred()\" not implemented.\n"),
              std::string::npos)
        << ErrorLog();

    // Nothing succeeded: nothing is called.
    Handle failed = Init(Block({"pam auth optional 2 t.so NONE tag=a auth=9"}));
    ASSERT_TRUE(failed);
    EXPECT_EQ(MPAM_Authenticate(failed.get(), 0), 9);
    EXPECT_EQ(MPAM_SetCred(failed.get(), 0), 0);
    EXPECT_EQ(Calls(failed.get()), "a:auth");
}

// Each entry sees the record of its own data source; an entry without one
// sees the record the caller set, also after a data source was cleared.
TEST_F(DispatchTest, DataSourcesAndTheCallersIdentity) {
    // Each user/want option pair makes the test module compare the record it sees, and the four
    // requisite levels 1|2|4|8 = 15 show that every comparison passed. NONE and lowercase none
    // both leave the caller's record in place. d runs after c's data source was cleared and still
    // sees the caller's user.
    Handle h = Init(Block({"pam auth requisite 1 t.so ds.so tag=a user=bob want=bob",
                           "pam auth requisite 2 t.so NONE tag=b want=alice",
                           "pam auth requisite 4 t.so SELF tag=c user=carol want=carol",
                           "pam auth requisite 8 t.so none tag=d want=alice"}));
    ASSERT_TRUE(h);
    // The caller's record is two string pointers; the handle keeps only its address, as the final
    // check shows.
    struct {
        const char *user;
        const char *password;
    } caller = {"alice", "pw"};
    MPAM_SetIdentInfo(h.get(), &caller);
    EXPECT_EQ(MPAM_Verify(h.get(), 0), 0);
    EXPECT_EQ(h->auth_flags, 15u);
    EXPECT_EQ(Calls(h.get()), "a:create,a:auth,a:clear,b:auth,c:create,c:auth,c:clear,d:auth");
    void *ident = nullptr;
    EXPECT_EQ(MPAM_GetIdentInfo(h.get(), &ident), 0);
    EXPECT_EQ(ident, &caller);
}

// Entry a's data source fails in create with 4, yet a:auth and a:clear still run. The ZEL library
// used as SELF has no data-source entry points. These are logged as not implemented under an empty
// name, because a SELF data source taken from a ZEL module is named "". The requisite ZEL entry
// succeeds, so the result is 0.
TEST_F(DispatchTest, FailingOrMissingDataSourceDoesNotStopTheModule) {
    MPAM_SetLogType(8);
    std::string text = Block({"pam auth optional 1 t.so ds.so tag=a create=4",
                              "zel auth requisite 2 " + zel_ + " SELF tag=z"});
    Handle h = Init(text);
    ASSERT_TRUE(h);
    EXPECT_EQ(MPAM_Authenticate(h.get(), 0), 0);
    EXPECT_EQ(Calls(h.get()), "a:create,a:auth,a:clear,z:zel");
    std::string ds = root.path("pam_modules/ds.so");
    std::string log = ErrorLog();
    EXPECT_NE(log.find("[AUTH]:create data source: fail - pdm_sm_create() called while " + ds + " in progress\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[AUTH]:pdm_sm_create() called while " + ds + " in progress\n"), std::string::npos);
    EXPECT_NE(log.find("[AUTH]:pam_sm_authenticate() called while " + pam_ + " in progress\n"), std::string::npos);
    EXPECT_NE(log.find("[AUTH]:: module API \"pdm_sm_create()\" not implemented.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[AUTH]:: module API \"pdm_sm_clear()\" not implemented.\n"), std::string::npos);
}

// PAMDispatch accepts only indexes in [0, MPAM_SM_COUNT) and PAM entries. An empty slot such as
// open session gives 110 rather than 103. DSDispatch accepts only operations 0 and 1, and only on
// entries with a data source. ZELDispatch accepts only ZEL entries.
TEST_F(DispatchTest, DispatchArgumentChecks) {
    Handle h = Init(Block({"pam auth requisite 1 t.so ds.so", "zel auth requisite 1 " + zel_}));
    ASSERT_TRUE(h);
    // Chain nodes are linked in file order, so the second line becomes the next node.
    MPAM_CHAIN *pam = h->chain;
    MPAM_CHAIN *zel = pam->next;
    for (int index : {-1, MPAM_SM_COUNT, INT_MIN}) EXPECT_EQ(MPAM_PAMDispatch(h.get(), pam, index, 0), 103);
    EXPECT_EQ(MPAM_PAMDispatch(h.get(), zel, 0, 0), 103);
    EXPECT_EQ(MPAM_PAMDispatch(nullptr, pam, 0, 0), 103);
    EXPECT_EQ(MPAM_PAMDispatch(h.get(), pam, MPAM_SM_OPEN_SESSION, 0), 110);
    EXPECT_EQ(MPAM_PAMDispatch(h.get(), pam, MPAM_SM_AUTHENTICATE, 0), 0);
    for (int op : {-1, 2, INT_MIN}) EXPECT_EQ(MPAM_DSDispatch(h.get(), pam, op, 0), 103);
    EXPECT_EQ(MPAM_DSDispatch(h.get(), zel, 0, 0), 103);  // no data source
    EXPECT_EQ(MPAM_ZELDispatch(h.get(), pam, 0), 103);
    EXPECT_EQ(MPAM_ZELDispatch(h.get(), nullptr, 0), 103);
    EXPECT_EQ(MPAM_ZELDispatch(h.get(), zel, 0), 0);
}

// Each mask lists the headers that must appear after a bad init (CFG_ERR and SYS_ERR), an
// authentication (AUTH), a close (LOG) and MPAM_Log (MODULE). Mask 0 must leave no line at all.
TEST_F(DispatchTest, LogLinesAndMasks) {
    std::string text = Block({"pam auth requisite 1 pam_permit"});
    std::string bad = Block({"pam auth maybe 1 pam_permit"});
    struct Case {
        int mask;
        std::vector<std::string> headers;
    } cases[] = {
        {0, {}},
        {1, {"[CFG_ERR]"}},
        {8, {"[AUTH]"}},
        {3, {"[CFG_ERR]", "[SYS_ERR]"}},
        {0x7f, {"[CFG_ERR]", "[SYS_ERR]", "[AUTH]", "[LOG]", "[MODULE]"}},
    };
    // Every line must be a bracketed YYYY/MM/DD HH:MM:SS timestamp, a space, a bracketed
    // upper-case header and a colon. The header is captured in group 1.
    const std::regex line(R"(\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\] (\[[A-Z_]+\]):.*)");
    for (const auto &c : cases) {
        unlink(root.path("log/error.log").c_str());
        MPAM_SetLogType(c.mask);
        MPAM_HANDLE *h = nullptr;
        // 128 is the code for an invalid control flag, the same failure that MAUTH reports as
        // MAUTH_BAD_CONTROL.
        EXPECT_EQ(MPAM_InitByStr(&h, bad.c_str(), "p", 1), 128);
        Handle ok = Init(text);
        EXPECT_EQ(MPAM_Authenticate(ok.get(), 0), 0);
        // Resetting closes the handle, so its close-time [LOG] lines are written before the log is
        // read.
        ok.reset();
        MPAM_Log("module says %d", 5);
        std::vector<std::string> seen;
        std::string log = ErrorLog();
        size_t start = 0;
        // The log is split on newlines, and the last line must end with one too.
        while (start < log.size()) {
            size_t end = log.find('\n', start);
            ASSERT_NE(end, std::string::npos);
            std::smatch m;
            std::string one = log.substr(start, end - start);
            ASSERT_TRUE(std::regex_match(one, m, line)) << one;
            // Only distinct headers are kept, and both lists are sorted, so order and repetition
            // do not matter.
            if (std::find(seen.begin(), seen.end(), m[1].str()) == seen.end()) seen.push_back(m[1].str());
            start = end + 1;
        }
        std::sort(seen.begin(), seen.end());
        std::vector<std::string> want = c.headers;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(seen, want) << c.mask << "\n" << log;
    }
    // A type outside [0, MPAM_LT_COUNT) is refused with -1.
    EXPECT_EQ(MPAM_LogIt(-1, "x"), -1);
    EXPECT_EQ(MPAM_LogIt(MPAM_LT_COUNT, "x"), -1);
}

TEST_F(DispatchTest, LogGoesToTheErrorLogUnlessAFileIsSet) {
    std::string cwd = root.path("usr");
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    // The return value is the length of the formatted message: "first line" has 10 characters.
    EXPECT_EQ(MPAM_LogIt(MPAM_LT_CFG_ERR, "first %s", "line"), 10);
    // By default lines go to the root's error log, not to a file in the working directory.
    EXPECT_FALSE(twtest::Exists(cwd + "/error.log"));
    EXPECT_NE(ErrorLog().find("] [CFG_ERR]:first line\n"), std::string::npos);

    std::string file = root.path("log/mpam.log");
    EXPECT_EQ(MPAM_SetLogFileName(file.c_str()), 0);
    MPAM_LogIt(MPAM_LT_CFG_ERR, "second");
    EXPECT_NE(twtest::ReadFile(file).find("[CFG_ERR]:second\n"), std::string::npos);
    // A 256-character name is refused with 103, and the name set before stays in g_LogInfo.file.
    EXPECT_EQ(MPAM_SetLogFileName(std::string(256, 'x').c_str()), 103);
    EXPECT_STREQ(g_LogInfo.file, file.c_str());
    // A name in a missing directory is accepted, but every write to it then fails with -1.
    EXPECT_EQ(MPAM_SetLogFileName(root.path("nodir/sub/x.log").c_str()), 0);
    EXPECT_EQ(MPAM_LogIt(MPAM_LT_CFG_ERR, "lost"), -1);
    // A relative name lands under the root, not in the working directory.
    EXPECT_EQ(MPAM_SetLogFileName("log/relative.log"), 0);
    MPAM_LogIt(MPAM_LT_CFG_ERR, "rooted");
    EXPECT_NE(twtest::ReadFile(root.path("log/relative.log")).find("[CFG_ERR]:rooted\n"), std::string::npos);
    EXPECT_FALSE(twtest::Exists(cwd + "/log"));
    // A null name switches back to the default error log.
    EXPECT_EQ(MPAM_SetLogFileName(nullptr), 0);
    MPAM_LogIt(MPAM_LT_CFG_ERR, "third");
    EXPECT_NE(ErrorLog().find("[CFG_ERR]:third\n"), std::string::npos);
    EXPECT_EQ(MPAM_SetLogType(5), 5);
}
