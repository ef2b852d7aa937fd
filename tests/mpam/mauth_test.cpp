// MAUTH facade: init variants and the mapping of MPAM codes, chain runs,
// security levels, accessors and argument checks, log settings.
#include <cstring>
#include <string>

#include "mpam_test_util.h"

using mpamtest::Block;
using mpamtest::MpamTest;

namespace {

// This deleter lets unique_ptr close a MAUTH handle with MAUTH_Close when it leaves scope.
struct MauthCloser {
    void operator()(MAUTH_HANDLE *h) const { MAUTH_Close(h); }
};
using Mauth = std::unique_ptr<MAUTH_HANDLE, MauthCloser>;

}  // namespace

// Each configuration text maps to one MAUTH code, and an empty text means that no file exists. The
// last three blocks lack a Module line, lack a Program line, or name another program. None of them
// yields a chain for "prog", so each gives MAUTH_INIT_ERR.
TEST_F(MpamTest, MauthInitCodes) {
    std::string conf = root.path("etc/cgi_login_pam.conf");
    struct Case {
        std::string text;  // empty: no file
        int rc;
    } cases[] = {
        {"", MAUTH_CONFIG_ERR},
        {Block({"pam auth requisite 1 pam_permit"}), MAUTH_OK},
        {Block({"pam auth requisite 1 pam_foo"}), MAUTH_LOAD_MODULE_ERR},
        {Block({"zel auth requisite 1 /nonexistent.so"}), MAUTH_LOAD_MODULE_ERR},
        {Block({"pam auth maybe 1 pam_permit"}), MAUTH_BAD_CONTROL},
        {Block({"pam auth requisite 2x pam_permit"}), MAUTH_BAD_LEVEL},
        {Block({"pom auth requisite 1 pam_permit"}), MAUTH_BAD_MODULE_TYPE},
        {Block({"pam authentication requisite 1 pam_permit"}), MAUTH_BAD_FACILITY},
        {Block({"pam auth requisite 1 pam_permit pdm_foo"}), MAUTH_INIT_ERR},
        {"<a>\nProgram = *\n", MAUTH_INIT_ERR},
        {"<a>\nModule = pam auth requisite 1 pam_permit\n</a>\n", MAUTH_INIT_ERR},
        {"<a>\nProgram = other\nModule = pam auth requisite 1 pam_permit\n</a>\n", MAUTH_INIT_ERR},
    };
    for (const auto &c : cases) {
        unlink(conf.c_str());
        if (!c.text.empty()) twtest::WriteFile(conf, c.text);
        // The non-null junk seed proves that a failed Init writes null back, and that only
        // MAUTH_OK leaves a handle.
        MAUTH_HANDLE *h = reinterpret_cast<MAUTH_HANDLE *>(1);
        EXPECT_EQ(MAUTH_Init(&h, conf.c_str(), "prog", 0), c.rc) << c.text;
        EXPECT_EQ(h != nullptr, c.rc == MAUTH_OK);
        if (h) MAUTH_Close(h);
        if (!c.text.empty()) {
            h = nullptr;
            // The same text passed as a string must give the same code as the file. The final
            // argument must be nonzero, since 0 is refused below.
            EXPECT_EQ(MAUTH_InitByStr(&h, c.text.c_str(), "prog", static_cast<int>(c.text.size())), c.rc);
            if (h) MAUTH_Close(h);
        }
    }
    MAUTH_HANDLE *h = nullptr;
    // An empty path, an empty program name or a null output pointer is refused before any file is
    // read.
    EXPECT_EQ(MAUTH_Init(&h, "", "prog", 0), MAUTH_INVALID_ARG);
    EXPECT_EQ(MAUTH_Init(&h, conf.c_str(), "", 0), MAUTH_INVALID_ARG);
    EXPECT_EQ(MAUTH_Init(nullptr, conf.c_str(), "prog", 0), MAUTH_INVALID_ARG);
    EXPECT_EQ(MAUTH_InitByStr(&h, "x", "prog", 0), MAUTH_INVALID_ARG);
    EXPECT_EQ(MAUTH_InitByStr(&h, nullptr, "prog", 1), MAUTH_INVALID_ARG);
    EXPECT_EQ(MAUTH_InitByStr(&h, "x", "", 1), MAUTH_INVALID_ARG);
    // NativeInit takes a bare chain file of Module lines without blocks; a missing file gives
    // MAUTH_CONFIG_ERR.
    EXPECT_EQ(MAUTH_NativeInit(&h, ""), MAUTH_INVALID_ARG);
    EXPECT_EQ(MAUTH_NativeInit(nullptr, "x"), MAUTH_INVALID_ARG);
    EXPECT_EQ(MAUTH_NativeInit(&h, root.path("etc/none").c_str()), MAUTH_CONFIG_ERR);
}

TEST_F(MpamTest, MauthRunsAndLevels) {
    std::string chain = root.path("etc/daemon.chain");
    twtest::WriteFile(chain, "pam account requisite 1 pam_permit\npam auth requisite 2 pam_permit\n");
    MAUTH_HANDLE *raw = nullptr;
    ASSERT_EQ(MAUTH_NativeInit(&raw, chain.c_str()), 0);
    Mauth h(raw);
    // The 99 seed shows that each level call writes its output.
    uint32_t level = 99;
    EXPECT_EQ(MAUTH_Verify(h.get()), 0);
    EXPECT_EQ(MAUTH_SecurityLevel(h.get(), &level), 0);
    // SecurityLevel combines both facilities: the account level 1 ORed with the auth level 2 gives
    // 3.
    EXPECT_EQ(level, 3u);
    EXPECT_EQ(MAUTH_AuthSecLvl(h.get(), &level), 0);
    EXPECT_EQ(level, 2u);
    EXPECT_EQ(MAUTH_AcctSecLvl(h.get(), &level), 0);
    EXPECT_EQ(level, 1u);
    EXPECT_EQ(MAUTH_CredSet(h.get()), 0);
    EXPECT_EQ(MAUTH_Authenticate(h.get()), 0);
    EXPECT_EQ(MAUTH_AcctMgmt(h.get()), 0);

    // A failed check passes the PAM code through unchanged.
    std::string text = Block({"pam account requisite 1 pam_permit", "pam auth requisite 2 pam_deny"});
    ASSERT_EQ(MAUTH_InitByStr(&raw, text.c_str(), "prog", 1), 0);
    Mauth denied(raw);
    EXPECT_EQ(MAUTH_Authenticate(denied.get()), PAM_AUTH_ERR);
    EXPECT_EQ(MAUTH_Verify(denied.get()), PAM_AUTH_ERR);
    EXPECT_EQ(MAUTH_SecurityLevel(denied.get(), &level), 0);
    // After the failed Verify only the account entry's level 1 remains, so the combined level is
    // 1.
    EXPECT_EQ(level, 1u);
}

TEST_F(MpamTest, MauthAccessors) {
    std::string text = Block({"pam auth requisite 1 pam_permit"});
    MAUTH_HANDLE *raw = nullptr;
    ASSERT_EQ(MAUTH_InitByStr(&raw, text.c_str(), "prog", 1), 0);
    Mauth h(raw);
    const char *value = nullptr;
    EXPECT_EQ(MAUTH_UserIDSet(h.get(), "alice@example.com"), 0);
    EXPECT_EQ(MAUTH_UserIDGet(h.get(), &value), 0);
    EXPECT_STREQ(value, "alice@example.com");
    EXPECT_EQ(MAUTH_PasswdSet(h.get(), "secret"), 0);
    EXPECT_EQ(MAUTH_PasswdGet(h.get(), &value), 0);
    EXPECT_STREQ(value, "secret");
    const char *record[2] = {"alice", "secret"};
    EXPECT_EQ(MAUTH_IdentInfoSet(h.get(), record), 0);
    void *ident = nullptr;
    EXPECT_EQ(MAUTH_IdentInfoGet(h.get(), &ident), 0);
    EXPECT_EQ(ident, record);
    // The result record is set through the inner MPAM handle to check that the MAUTH getters read
    // it back.
    MPAM_SetResultFlag(h->mpam, 2, 1);
    MPAM_SetReturnValue(h->mpam, 6);
    uint32_t flag = 0;
    EXPECT_EQ(MAUTH_ResultFlagGet(h.get(), 2, &flag), 0);
    EXPECT_EQ(flag, 1u);
    // Flag indexes 8 and -1 are refused with MAUTH_GET_FLAG_ERR.
    EXPECT_EQ(MAUTH_ResultFlagGet(h.get(), 8, &flag), MAUTH_GET_FLAG_ERR);
    EXPECT_EQ(MAUTH_ResultFlagGet(h.get(), -1, &flag), MAUTH_GET_FLAG_ERR);
    int ret = 0;
    EXPECT_EQ(MAUTH_ReturnValueGet(h.get(), &ret), 0);
    EXPECT_EQ(ret, 6);
    MPAM_RESULT result;
    EXPECT_EQ(MAUTH_ResultInfoGet(h.get(), &result), 0);
    EXPECT_EQ(result.return_value, 6);
    EXPECT_EQ(result.flags[2], 1u);

    // Every function refuses a missing handle, MPAM handle or out pointer.
    MAUTH_HANDLE hollow = {nullptr};
    for (MAUTH_HANDLE *bad : {static_cast<MAUTH_HANDLE *>(nullptr), &hollow}) {
        EXPECT_EQ(MAUTH_Close(bad), MAUTH_INVALID_ARG);
        EXPECT_EQ(MAUTH_Authenticate(bad), MAUTH_INVALID_ARG);
        EXPECT_EQ(MAUTH_AcctMgmt(bad), MAUTH_INVALID_ARG);
        EXPECT_EQ(MAUTH_CredSet(bad), MAUTH_INVALID_ARG);
        EXPECT_EQ(MAUTH_Verify(bad), MAUTH_INVALID_ARG);
        uint32_t level;
        EXPECT_EQ(MAUTH_SecurityLevel(bad, &level), MAUTH_INVALID_ARG);
        EXPECT_EQ(MAUTH_AuthSecLvl(bad, &level), MAUTH_INVALID_ARG);
        EXPECT_EQ(MAUTH_AcctSecLvl(bad, &level), MAUTH_INVALID_ARG);
        EXPECT_EQ(MAUTH_UserIDGet(bad, &value), MAUTH_INVALID_ARG);
        EXPECT_EQ(MAUTH_UserIDSet(bad, "x"), MAUTH_INVALID_ARG);
        EXPECT_EQ(MAUTH_PasswdGet(bad, &value), MAUTH_INVALID_ARG);
        EXPECT_EQ(MAUTH_PasswdSet(bad, "x"), MAUTH_INVALID_ARG);
        EXPECT_EQ(MAUTH_IdentInfoSet(bad, record), MAUTH_INVALID_ARG);
        EXPECT_EQ(MAUTH_IdentInfoGet(bad, &ident), MAUTH_INVALID_ARG);
        EXPECT_EQ(MAUTH_ResultFlagGet(bad, 0, &flag), MAUTH_INVALID_ARG);
        EXPECT_EQ(MAUTH_ReturnValueGet(bad, &ret), MAUTH_INVALID_ARG);
        EXPECT_EQ(MAUTH_ResultInfoGet(bad, &result), MAUTH_INVALID_ARG);
    }
    // A valid handle with a null output pointer is also refused.
    EXPECT_EQ(MAUTH_SecurityLevel(h.get(), nullptr), MAUTH_INVALID_ARG);
    EXPECT_EQ(MAUTH_UserIDGet(h.get(), nullptr), MAUTH_INVALID_ARG);
    EXPECT_EQ(MAUTH_ResultInfoGet(h.get(), nullptr), MAUTH_INVALID_ARG);
}

TEST_F(MpamTest, MauthLogSettings) {
    std::string file = root.path("log/auth.log");
    // LOGFILE takes a path string, while LOGTYPE takes a pointer to an int mask; the unknown key 9
    // is accepted with 0.
    ASSERT_EQ(MAUTH_EnvSet(MAUTH_ENV_LOGFILE, file.c_str()), 0);
    int mask = 3;
    ASSERT_EQ(MAUTH_EnvSet(MAUTH_ENV_LOGTYPE, &mask), 0);
    EXPECT_EQ(MAUTH_EnvSet(9, nullptr), 0);
    MAUTH_HANDLE *h = nullptr;
    EXPECT_EQ(MAUTH_Init(&h, root.path("etc/none.conf").c_str(), "prog", 0), MAUTH_CONFIG_ERR);
    std::string bad = Block({"pam auth maybe 1 pam_permit"});
    EXPECT_EQ(MAUTH_InitByStr(&h, bad.c_str(), "prog", 1), MAUTH_BAD_CONTROL);
    // MAUTH_Log returns 0 when mask 3 does not admit [APP]. Mask 64 admits it, and the call then
    // returns 13, the length of "application 2".
    EXPECT_EQ(MAUTH_Log("application %d", 1), 0);  // [APP] not admitted
    mask = 64;
    MAUTH_EnvSet(MAUTH_ENV_LOGTYPE, &mask);
    EXPECT_EQ(MAUTH_Log("application %d", 2), 13);
    std::string log = twtest::ReadFile(file);
    EXPECT_NE(log.find("[SYS_ERR]:init - " + root.path("etc/none.conf") + ": load config error\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[CFG_ERR]:Line 3: invalid control flag\n"), std::string::npos);
    EXPECT_EQ(log.find("application 1"), std::string::npos);
    EXPECT_NE(log.find("[APP]:application 2\n"), std::string::npos);
    // Nothing reaches the default error log while a log file is set.
    EXPECT_EQ(ErrorLog(), "");
}
