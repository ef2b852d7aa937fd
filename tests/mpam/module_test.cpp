// Modules and handles: built-in registry, external PAM, data-source and
// ZEL modules loaded by path and by bare name, "SELF", the checks made
// before a library is opened, result-record naming, and closing.
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "mpam_test_util.h"

using mpamtest::Block;
using mpamtest::Calls;
using mpamtest::Handle;
using mpamtest::MpamTest;

// Seven auth descriptors and four data descriptors appear in this order, each list ending in null.
// Loading a built-in name returns the registry's own descriptor, and freeing it returns 0 while
// leaving it in place for other users.
TEST(MpamModules, BuiltInRegistry) {
    const char *auth[] = {"pam_session", "pam_passwd", "pam_attack",   "pam_token",
                          "pam_permit",  "pam_deny",   "pam_passwd_ml"};
    const char *data[] = {"pdm_session", "pdm_passwd", "pdm_token", "pdm_passwd_ml"};
    for (size_t i = 0; i < 7; ++i) {
        ASSERT_NE(BUILT_IN_AUTH_MODULE[i], nullptr);
        EXPECT_STREQ(BUILT_IN_AUTH_MODULE[i]->name, auth[i]);
        MPAM_PAM_MODULE *m = nullptr;
        EXPECT_EQ(MPAM_LoadPAMModule(auth[i], &m), 0);
        EXPECT_EQ(m, BUILT_IN_AUTH_MODULE[i]);
        EXPECT_EQ(MPAM_FreePAMModule(m), 0);  // left alone
    }
    EXPECT_EQ(BUILT_IN_AUTH_MODULE[7], nullptr);
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_NE(BUILT_IN_DATA_MODULE[i], nullptr);
        EXPECT_STREQ(BUILT_IN_DATA_MODULE[i]->name, data[i]);
    }
    EXPECT_EQ(BUILT_IN_DATA_MODULE[4], nullptr);
    EXPECT_STREQ(_pam_permit.name, "pam_permit");
    EXPECT_EQ(MPAM_LoadPAMModule("", nullptr), 103);
    MPAM_PAM_MODULE *m = nullptr;
    EXPECT_EQ(MPAM_LoadPAMModule(nullptr, &m), 103);
    EXPECT_EQ(MPAM_FreePAMModule(nullptr), 103);
    EXPECT_EQ(MPAM_FreeDSModule(nullptr), 103);
    EXPECT_EQ(MPAM_FreeZELModule(nullptr), 103);
}

// pam_permit returns 0 from all three entry points, while pam_deny returns 9 for authenticate and
// account and 7 for setcred. Neither fills the open-session slot, and neither reads the null
// handle for these calls.
TEST(MpamModules, PermitAndDeny) {
    struct Case {
        MPAM_PAM_MODULE *module;
        int auth, cred, acct;
    } cases[] = {{&_pam_permit, 0, 0, 0}, {&_pam_deny, 9, 7, 9}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.module->sm[MPAM_SM_AUTHENTICATE](nullptr, 0, 0, nullptr), c.auth);
        EXPECT_EQ(c.module->sm[MPAM_SM_SETCRED](nullptr, 0, 0, nullptr), c.cred);
        EXPECT_EQ(c.module->sm[MPAM_SM_ACCT_MGMT](nullptr, 0, 0, nullptr), c.acct);
        EXPECT_EQ(c.module->sm[MPAM_SM_OPEN_SESSION], nullptr);
    }
}

// The built-in configurations let nobody in on a request that carries no
// credentials at all (no user, password, cookie or URL key).
TEST_F(MpamTest, BuiltInChainsRefuseARequestWithoutCredentials) {
    // No user, password or other credential is set on the handle, so every built-in configuration
    // must make both Verify and Authenticate fail for these programs.
    struct Case {
        const char *text;
        const char *program;
    } cases[] = {{g_szCGI_LOGIN_PAM_CONF, "ax_gateway"},
                 {g_szCGI_LOGIN_PAM_CONF, "x.mobile"},
                 {g_szCGI_LOGIN_PAM_CONF, "webmail"},
                 {g_szCGI_SESS_PAM_CONF, "folder_status"},
                 {g_szCGI_SESS_PAM_CONF, "webmail"},
                 {g_szDAEMON_LOGIN_PAM_CONF, "popd"}};
    for (const auto &c : cases) {
        Handle h = Init(c.text, c.program);
        ASSERT_TRUE(h);
        EXPECT_NE(MPAM_Verify(h.get(), 0), 0) << c.program;
        EXPECT_NE(MPAM_Authenticate(h.get(), 0), 0) << c.program;
    }
}

// A bare library name is looked up in the module directory. The data source may be named by bare
// name, by absolute path or as SELF. With pam_permit the trace carries tag d from the test data
// source alone: the built-in records nothing, but the line's options reach the data source.
TEST_F(MpamTest, ExternalModulesByPathAndBareName) {
    std::string pam = Install(TEST_PAM_MODULE, "test_pam.so");
    std::string ds = Install(TEST_DS_MODULE, "test_ds.so");
    std::string zel = Install(TEST_ZEL_MODULE, "test_zel.so");
    struct Case {
        std::string line;
        std::string calls;
    } cases[] = {
        {"pam auth requisite 1 " + pam + " NONE tag=a", "a:auth"},
        {"pam auth requisite 1 test_pam.so NONE tag=a", "a:auth"},
        {"pam auth requisite 1 test_pam.so test_ds.so tag=a user=u want=u", "a:create,a:auth,a:clear"},
        {"pam auth requisite 1 test_pam.so " + ds + " tag=a user=u want=u", "a:create,a:auth,a:clear"},
        {"pam auth requisite 1 test_pam.so SELF tag=a user=u want=u", "a:create,a:auth,a:clear"},
        {"zel auth requisite 1 " + zel + " SELF tag=z", "z:zel"},
        {"pam auth requisite 1 pam_permit test_ds.so tag=d", "d:create,d:clear"},
    };
    for (const auto &c : cases) {
        Handle h = Init(Block({c.line}));
        ASSERT_TRUE(h) << c.line;
        EXPECT_EQ(MPAM_Authenticate(h.get(), 0), 0) << c.line;
        EXPECT_EQ(Calls(h.get()), c.calls) << c.line;
    }
    // The descriptor keeps the full library path as its name.
    Handle h = Init(Block({"pam auth requisite 1 test_pam.so SELF"}));
    ASSERT_TRUE(h);
    EXPECT_STREQ(static_cast<MPAM_PAM_MODULE *>(h->chain->module)->name, pam.c_str());
    EXPECT_STREQ(h->chain->data_source->name, pam.c_str());
    EXPECT_EQ(h->chain->data_source->lib, nullptr);
}

// A bare name that is not built in is opened as the module directory joined with the name, without
// ".so" added. It fails with 106 and three log lines. The last names "Unknown" because a string
// configuration has no file name.
TEST_F(MpamTest, UnknownBareNameTriesTheModuleDirectory) {
    MPAM_SetLogType(3);
    MPAM_HANDLE *h = nullptr;
    std::string text = Block({"pam auth requisite 1 pam_foo"});
    EXPECT_EQ(MPAM_InitByStr(&h, text.c_str(), "prog", 1), 106);
    EXPECT_NE(ErrorLog().find("[SYS_ERR]:module - " + root.path("pam_modules/pam_foo") + ": dlopen error ("),
              std::string::npos)
        << ErrorLog();
    EXPECT_NE(ErrorLog().find("[CFG_ERR]:Line 3: load module(pam_foo) error\n"), std::string::npos);
    EXPECT_NE(ErrorLog().find("[SYS_ERR]:init - Unknown: load config error\n"), std::string::npos);
}

// Library code runs only from files that nobody but root or the running
// user can have changed.
TEST_F(MpamTest, LibraryChecksBeforeOpening) {
    // Each case breaks one rule: mode 0775 makes the file group-writable and 0757 makes it
    // writable by others. The foreign file has another owner, sub.so is a directory, and x.so sits
    // in a 0777 directory. link.so is judged by its target's directory, and ".." is refused
    // wherever it appears. The PAM and data-source loaders must both give 109 with the same
    // reason.
    std::string good = Install(TEST_PAM_MODULE, "good.so");
    std::string dir = root.path("pam_modules");
    Install(TEST_PAM_MODULE, "groupw.so");
    chmod((dir + "/groupw.so").c_str(), 0775);
    Install(TEST_PAM_MODULE, "otherw.so");
    chmod((dir + "/otherw.so").c_str(), 0757);
    Install(TEST_PAM_MODULE, "foreign.so");
    // Only root can give a file away; other users test the remaining cases.
    bool foreign = chown((dir + "/foreign.so").c_str(), 4321, 4321) == 0;
    twtest::MakeDirs(dir + "/sub.so");
    twtest::MakeDirs(dir + "/open");
    chmod((dir + "/open").c_str(), 0777);
    twtest::WriteFile(dir + "/open/x.so", twtest::ReadFile(TEST_PAM_MODULE), 0755);
    ASSERT_EQ(symlink((dir + "/open/x.so").c_str(), (dir + "/link.so").c_str()), 0);

    struct Case {
        std::string name;
        const char *reason;
    } cases[] = {
        {"groupw.so", "file writable by group or others"},
        {"otherw.so", "file writable by group or others"},
        {"foreign.so", "not owned by root or the effective user"},
        {"sub.so", "not a regular file"},
        {"open/x.so", "directory writable by group or others"},
        {"link.so", "directory writable by group or others"},
        {"../pam_modules/good.so", "name has a \"..\" component"},
        {dir + "/../pam_modules/good.so", "name has a \"..\" component"},
        {"x/..", "name has a \"..\" component"},
    };
    MPAM_SetLogType(2);
    for (const auto &c : cases) {
        if (c.name == "foreign.so" && !foreign) continue;
        unlink(root.path("log/error.log").c_str());
        MPAM_PAM_MODULE *pm = nullptr;
        EXPECT_EQ(MPAM_LoadPAMModule(c.name.c_str(), &pm), 109) << c.name;
        EXPECT_EQ(pm, nullptr);
        MPAM_DS_MODULE *dm = nullptr;
        EXPECT_EQ(MPAM_LoadDSModule(c.name.c_str(), &dm), 109) << c.name;
        // The log shows a relative name joined to the module directory and an absolute name as it
        // was given.
        std::string shown = c.name[0] == '/' ? c.name : dir + "/" + c.name;
        EXPECT_NE(ErrorLog().find("[SYS_ERR]:module - " + shown + ": dlopen error (" + c.reason + ")\n"),
                  std::string::npos)
            << c.name << "\n"
            << ErrorLog();
    }
    // ZEL paths must be absolute and pass the same checks.
    MPAM_ZEL_MODULE *zm = nullptr;
    // The ZEL loader refuses a relative path and a group-writable file with 109 and an empty name
    // with 103. It loads any library that passes, leaving verify null when zel_Verify is absent.
    EXPECT_EQ(MPAM_LoadZELModule("good.so", &zm), 109);
    EXPECT_NE(ErrorLog().find("module - good.so: dlopen error (path is not absolute)"), std::string::npos);
    EXPECT_EQ(MPAM_LoadZELModule((dir + "/groupw.so").c_str(), &zm), 109);
    EXPECT_EQ(MPAM_LoadZELModule("", &zm), 103);
    EXPECT_EQ(MPAM_LoadZELModule(good.c_str(), &zm), 0);
    EXPECT_EQ(zm->verify, nullptr);  // the PAM test library has no zel_Verify
    MPAM_FreeZELModule(zm);

    MPAM_PAM_MODULE *pm = nullptr;
    // The entry-point table of an external module is filled only for the functions the library
    // exports.
    ASSERT_EQ(MPAM_LoadPAMModule("good.so", &pm), 0);
    EXPECT_NE(pm->sm[MPAM_SM_AUTHENTICATE], nullptr);
    EXPECT_EQ(pm->sm[MPAM_SM_CHAUTHTOK], nullptr);
    MPAM_FreePAMModule(pm);
}

// A SELF data source taken from a ZEL module is named "" and has null functions when the library
// exports none. Module type 7 and the built-in pam_permit are both refused with 103.
TEST_F(MpamTest, SelfDataSource) {
    std::string zel = Install(TEST_ZEL_MODULE, "zel.so");
    MPAM_ZEL_MODULE *zm = nullptr;
    ASSERT_EQ(MPAM_LoadZELModule(zel.c_str(), &zm), 0);
    MPAM_DS_MODULE *ds = nullptr;
    ASSERT_EQ(MPAM_LoadDMFromAM(zm, MPAM_MT_ZEL, &ds), 0);
    EXPECT_STREQ(ds->name, "");
    EXPECT_EQ(ds->create, nullptr);  // the ZEL test library has no data source
    MPAM_FreeDSModule(ds);
    EXPECT_EQ(MPAM_LoadDMFromAM(zm, 7, &ds), 103);
    EXPECT_EQ(MPAM_LoadDMFromAM(&_pam_permit, MPAM_MT_PAM, &ds), 103);
    MPAM_FreeZELModule(zm);
}

// ret=42 and flag=3 set the return value and result flag 3. The module name is the library file
// name without its directory and ".so" ending, so "pam_x.so" gives "pam_x".
TEST_F(MpamTest, ReturnValueNamesTheModule) {
    Install(TEST_PAM_MODULE, "pam_x.so");
    Handle h = Init(Block({"pam auth requisite 1 pam_permit", "pam auth requisite 1 pam_x.so NONE ret=42 flag=3"}));
    ASSERT_TRUE(h);
    ASSERT_EQ(MPAM_Authenticate(h.get(), 0), 0);
    MPAM_RESULT result;
    ASSERT_EQ(MPAM_GetResultInfo(h.get(), &result), 0);
    EXPECT_EQ(result.return_value, 42);
    EXPECT_STREQ(result.module, "pam_x");
    EXPECT_EQ(result.flags[3], 1u);
    EXPECT_EQ(result.flags[0], 0u);

    // A built-in module's name is kept as it is; a ZEL entry leaves it empty.
    h->current = h->chain;
    MPAM_SetReturnValue(h.get(), 1);
    ASSERT_EQ(MPAM_GetResultInfo(h.get(), &result), 0);
    EXPECT_STREQ(result.module, "pam_permit");
    h->current = nullptr;
    MPAM_SetReturnValue(h.get(), 2);
    ASSERT_EQ(MPAM_GetResultInfo(h.get(), &result), 0);
    EXPECT_STREQ(result.module, "");
    EXPECT_EQ(result.return_value, 2);
}

// Both handles use the same built-in pam_permit descriptor. Closing the first handle must leave
// the second able to run. Mask 16 admits the [LOG] lines that closing writes.
TEST_F(MpamTest, ClosingOneHandleLeavesSharedBuiltInsWorking) {
    Install(TEST_PAM_MODULE, "p.so");
    std::string text = Block({"pam auth requisite 1 pam_permit", "pam auth requisite 2 p.so"});
    MPAM_SetLogType(16);
    Handle first = Init(text);
    Handle second = Init(text);
    ASSERT_TRUE(first && second);
    // release hands ownership to MPAM_Close, so the Handle does not close the handle a second
    // time.
    EXPECT_EQ(MPAM_Close(first.release(), 0), 0);
    EXPECT_EQ(MPAM_Authenticate(second.get(), 0), 0);
    EXPECT_EQ(MPAM_Close(nullptr, 0), 103);
    std::string log = ErrorLog();
    EXPECT_NE(log.find("[LOG]:chain release succeeded\n"), std::string::npos);
    EXPECT_NE(log.find("[LOG]:close successed\n"), std::string::npos);
}

// Close must call each pam_set_data cleanup once, passing the status given to Close (77). It must
// leave the caller's identity record unchanged.
TEST_F(MpamTest, CloseRunsCleanupsWithTheStatusAndKeepsTheIdentity) {
    static int calls = 0;
    static int status_seen = -1;
    Handle h = Init(Block({"pam auth requisite 1 pam_permit"}));
    ASSERT_TRUE(h);
    // The lambda captures nothing so it converts to a function pointer, and this is why the
    // counters it updates are static.
    auto cleanup = [](MPAM_HANDLE *, void *data, int status) {
        ++calls;
        status_seen = status;
        free(data);
    };
    ASSERT_EQ(pam_set_data(h.get(), "one", malloc(8), cleanup), 0);
    ASSERT_EQ(pam_set_data(h.get(), "two", malloc(8), cleanup), 0);
    ASSERT_EQ(pam_putenv(h.get(), "A=1"), 0);
    ASSERT_EQ(pam_set_item(h.get(), PAM_AUTHTOK, "secret"), 0);
    int ident = 5;
    MPAM_SetIdentInfo(h.get(), &ident);
    EXPECT_EQ(MPAM_Close(h.release(), 77), 0);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(status_seen, 77);
    EXPECT_EQ(ident, 5);
}
