// Chains of the built-in modules beyond the shipped configurations:
// pam_permit and pam_deny in every control position, identity records read
// by what they are, and the user ID a login request names (variable names
// from the chain line, completion with the domain, IDs too long to
// complete).
#include <cstring>
#include <memory>

#include "tests/web/access_fixture.h"

namespace webtest {
namespace {

struct ChainRun {
    int rc;
    int return_value;
    uint32_t auth_level;
    std::string user;  // the chain's user ID
};

// Runs the chain lines (one block for every program) with the caller's
// identity record (may be null).
ChainRun RunChain(const std::vector<std::string> &lines, void *ident = nullptr) {
    std::string text = "<t>\nProgram = *\n";
    for (const auto &line : lines) text += "Module = " + line + "\n";
    text += "</t>\n";
    MAUTH_HANDLE *h = nullptr;
    EXPECT_EQ(MAUTH_InitByStr(&h, text.c_str(), "prog", static_cast<int>(text.size())), MAUTH_OK) << text;
    if (!h) return {-1, -1, 0, ""};
    MAUTH_IdentInfoSet(h, ident);
    ChainRun r{};
    r.rc = MAUTH_Verify(h);
    MAUTH_ReturnValueGet(h, &r.return_value);
    MAUTH_AuthSecLvl(h, &r.auth_level);
    const char *user = nullptr;
    if (MAUTH_UserIDGet(h, &user) == MAUTH_OK && user) r.user = user;
    MAUTH_Close(h);
    return r;
}

TEST_F(AccessTest, PermitAndDenyInEveryControlPosition) {
    struct Case {
        const char *first;   // module and control of the level-1 line
        const char *second;  // module of the optional level-2 line after it
        int rc;
        uint32_t levels;  // levels of the modules that succeeded
    } cases[] = {
        {"requisite 1 pam_permit", "pam_permit", 0, 3},
        {"requisite 1 pam_deny", "pam_permit", PAM_AUTH_ERR, 0},  // ends the run
        {"sufficient 1 pam_permit", "pam_deny", 0, 1},            // ends the run
        {"sufficient 1 pam_deny", "pam_permit", 0, 2},            // never ends it
        {"sufficient 1 pam_deny", "pam_deny", PAM_AUTH_ERR, 0},
        {"optional 1 pam_permit", "pam_deny", 0, 1},
        {"optional 1 pam_deny", "pam_permit", 0, 2},
        {"optional 1 pam_deny", "pam_deny", PAM_AUTH_ERR, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        ChainRun r =
            RunChain({std::string("pam auth ") + c.first + " NONE", std::string("pam auth optional 2 ") + c.second});
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.auth_level, c.levels);
    }
    // As account modules they answer the same way.
    EXPECT_EQ(RunChain({"pam account requisite 1 pam_deny", "pam auth optional 2 pam_permit"}).rc, PAM_AUTH_ERR);
    EXPECT_EQ(RunChain({"pam account requisite 1 pam_permit", "pam auth optional 2 pam_permit"}).rc, 0);
}

// A module reads the record its line hands it by what that record is: the
// caller's two fields, or the record of the data source named.
TEST_F(AccessTest, IdentityRecordsAreReadByWhatTheyAre) {
    AddAccount("alice@example.test", "secret");
    setenv("HTTP_COOKIE", "key=$00000000.alice@example.test:h:en", 1);
    Request("USERID=alice&PASSWD=secret");
    // Exactly two fields on the heap: reading a third would be caught.
    std::unique_ptr<const char *[]> caller(new const char *[2] { "alice@example.test", "secret" });
    struct Case {
        const char *line;
        int rc;
        int return_value;
    } cases[] = {
        {"pam auth requisite 1 pam_session NONE", PAM_AUTH_ERR, 5},
        {"pam auth requisite 1 pam_token NONE", PAM_AUTH_ERR, 5},
        {"pam auth requisite 1 pam_token pdm_passwd", PAM_AUTH_ERR, 5},
        {"pam auth requisite 1 pam_passwd NONE", 0, 0},
        {"pam auth requisite 1 pam_passwd pdm_session", PAM_AUTH_ERR, 2},  // cookies are no user ID
        {"pam account requisite 1 pam_attack pdm_session", PAM_AUTH_ERR, 1},
        {"pam auth requisite 1 pam_passwd pdm_token", 0, 0},  // user ID and password come first
        {"pam auth requisite 1 pam_passwd pdm_passwd_ml", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        ChainRun r = RunChain({c.line}, caller.get());
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.return_value, c.return_value);
    }
}

TEST_F(AccessTest, UserIDOfTheLoginRequest) {
    const std::string fits(127 - strlen("@example.test"), 'u');
    const std::string too_long = fits + "u";
    AddHost("webmail.other.test", "other.test", "mail.other.test");
    struct Case {
        const char *options;
        std::string query;
        std::string user;  // "" when the request names nobody
        const char *host = "unknown.test";
    } cases[] = {
        {"", "USERID=alice", "alice@example.test"},
        {"", "USERID=alice", "alice@other.test", "WEBMAIL.other.test"},
        {"", "USERID=alice%40other.test", "alice@other.test"},
        {"SET_COOKIE LOGIN_ID LOGIN_PW", "LOGIN_ID=bob&USERID=alice", "bob@example.test"},
        {"SET_COOKIE LOGIN_ID", "LOGIN_ID=bob&USERID=alice", "alice@example.test"},
        {"", "USERID=", ""},
        {"", "USERID=" + fits, fits + "@example.test"},
        // Cutting would name another account: refused as missing.
        {"", "USERID=" + too_long, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query + " on " + c.host);
        strcpy(session.req_host_noport, c.host);
        Request(c.query + "&PASSWD=x&LOGIN_PW=x");
        ChainRun r = RunChain({std::string("pam auth requisite 1 pam_passwd pdm_passwd ") + c.options});
        EXPECT_EQ(r.user, c.user);
        EXPECT_EQ(r.return_value, 2);  // no such account, or no user ID
    }
}

}  // namespace
}  // namespace webtest
