// The token login of the mobile programs ("*.mobile"): the password
// module is sufficient, so a right password ends the chain; otherwise the
// token module decides, with the presented text in place of the password.
#include <cstring>
#include <functional>

#include "tests/web/access_fixture.h"

namespace webtest {
namespace {

constexpr char kUser[] = "alice@example.test";
// The text the stored token is generated from; a token login sends it as PASSWD, so the password
// module fails on it and the token module checks it against TOKEN.
constexpr char kText[] = "handset-7";

// Each test starts with an account whose password is "secret", a token generated from kText and
// saved for that account, and the program name "phone.mobile" set before any access check.
class TokenLoginTest : public AccessTest {
protected:
    void SetUp() override {
        AccessTest::SetUp();
        AddAccount(kUser, "secret");
        char token[MTKN_TOKEN_LEN + 1];
        ASSERT_EQ(MTKN_Gen(kUser, kText, token, sizeof token), MTKN_OK);
        ASSERT_EQ(MTKN_Save(kUser, token), MTKN_OK);
        token_ = token;
        MAUTH_ProgNameSet("phone.mobile");
    }

    struct Outcome {
        int rc;
        MPAM_RESULT res;
        int access;
    };

    static Outcome Login(const std::string &query) {
        Request(query);
        Outcome o{};
        // Preset to 1, so a later 3 shows that the check wrote the access level.
        o.access = 1;
        o.rc = MAUTH_AccessChk(nullptr, nullptr, &o.access, &o.res);
        return o;
    }

    void DropToken() { ASSERT_EQ(MTKN_Del(kUser), MTKN_OK); }

    std::string token_;
};

TEST_F(TokenLoginTest, PasswordOrTokenLetsIn) {
    Outcome o = Login("USERID=alice&PASSWD=secret");
    EXPECT_EQ(o.rc, 0);
    EXPECT_STREQ(o.res.module, "pam_passwd");
    EXPECT_EQ(o.res.flags[0], 1u);

    o = Login("USERID=alice&PASSWD=" + std::string(kText) + "&TOKEN=" + token_);
    EXPECT_EQ(o.rc, 0) << ErrorLog();
    EXPECT_STREQ(o.res.module, "pam_token");
    EXPECT_EQ(o.res.return_value, 0);
    EXPECT_EQ(o.res.flags[0], 1u);  // SET_COOKIE
    EXPECT_EQ(o.access, 3);
    EXPECT_STREQ(session.user_addr, kUser);
}

TEST_F(TokenLoginTest, RefusalsAndTheirReturnValues) {
    const std::string good = "&PASSWD=" + std::string(kText) + "&TOKEN=" + token_;
    struct Case {
        const char *name;
        std::string query;
        int return_value;
        std::function<void()> before;
    } cases[] = {
        {"token of another text", "USERID=alice&PASSWD=other&TOKEN=" + token_, 1, nullptr},
        {"no such user", "USERID=nobody" + good, 2, nullptr},
        {"no token given", "USERID=alice&PASSWD=x", 5, nullptr},
        {"no stored token", "USERID=alice" + good, 4, [this] { DropToken(); }},
        {"suspended account", "USERID=alice" + good, 3, [this] { Suspend(kUser); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture and run in order, so the suspended case finds the token
        // already dropped. Its 3 rather than 4 means suspension is reported ahead of a missing
        // stored token.
        if (c.before) c.before();
        Outcome o = Login(c.query);
        EXPECT_EQ(o.rc, -2);
        EXPECT_STREQ(o.res.module, "pam_token");
        EXPECT_EQ(o.res.return_value, c.return_value);
        // A successful login sets flags[0] to 1 (the cookie flag), so 0 here means no refusal sets
        // a cookie.
        EXPECT_EQ(o.res.flags[0], 0u);
    }
}

}  // namespace
}  // namespace webtest
