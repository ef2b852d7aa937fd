// One-time login tokens: the derivation worked out by hand, the token file
// (also when its rewrite is interrupted), and the status of every refusal.
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "crash_points.h"
#include "web_fixture.h"

namespace {

constexpr char kUser[] = "alice@example.test";

class LoginTokenTest : public webtest::WebTest {
protected:
    void SetUp() override {
        WebTest::SetUp();
        AddUser(kUser);  // hash "$1$abcdef$xxxxxxxxxxxxxxxxxxxxxx" (32 bytes)
    }
    void SetHash(const char *hash) {
        PasswordRecord rec;
        memset(&rec, 0, sizeof rec);
        strcpy(rec.crypted, hash);
        ASSERT_EQ(UpdatePass2(kUser, &rec), 0);
    }
    std::string Gen(const std::string &text) {
        char out[MTKN_TOKEN_LEN + 1];
        EXPECT_EQ(MTKN_Gen(kUser, text.c_str(), out, sizeof out), MTKN_OK) << text;
        return out;
    }
    std::string TokenFile() const { return HomeOf(kUser) + "/.token"; }
};

TEST_F(LoginTokenTest, DerivationByHand) {
    // s = hash ":" text; byte i goes to accumulator i mod 32 (mod 256);
    // digit k is accumulator k mod 10.
    //
    // Fixture hash and "pw": s has 35 bytes, bytes 32..34 (":pw") wrap onto
    // accumulators 0..2.
    //   acc0 '$' 36 + ':' 58 = 94 -> 4     acc1 '1' 49 + 'p' 112 = 161 -> 1
    //   acc2 '$' 36 + 'w' 119 = 155 -> 5   acc3..8 "abcdef" 97..102 -> 7 8 9 0 1 2
    //   acc9 '$' 36 -> 6                   acc10 'x' 120 -> 0
    EXPECT_EQ(Gen("pw"), "41578901260");
    // Sixty-four 'z' (122): s has 97 bytes; accumulators 0..10 each get two
    // of them (acc0 also gets ':'), and the sums pass 256:
    //   acc0 36 + 58 + 244 = 338 -> 82 -> 2   acc1 49 + 244 = 293 -> 37 -> 7
    //   acc2 36 + 244 = 280 -> 24 -> 4        acc3..8 341..346 -> 85..90 -> 5 6 7 8 9 0
    //   acc9 36 + 244 -> 4                    acc10 120 + 244 = 364 -> 108 -> 8
    EXPECT_EQ(Gen(std::string(64, 'z')), "27456789048");
    // Shorter than 11 bytes: "ab:c" gives 97 98 58 99, the rest stay 0.
    SetHash("ab");
    EXPECT_EQ(Gen("c"), "78890000000");
    // Only the first 511 bytes of s count ("ab:" and 508 of text): bytes
    // 512 and later would land on the digit accumulators again.
    std::string text(700, 'q');
    EXPECT_EQ(Gen(text), Gen(text.substr(0, 508)));
}

TEST_F(LoginTokenTest, SavedTokenChecksUntilDeletedOrPasswordChanged) {
    std::string token = Gen("pw");
    EXPECT_EQ(MTKN_KeyChk(kUser, token.c_str(), "pw"), MTKN_ENOTOKEN) << "nothing stored yet";
    ASSERT_EQ(MTKN_Save(kUser, token.c_str()), MTKN_OK);
    struct stat st;
    ASSERT_EQ(stat(TokenFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(twtest::ReadFile(TokenFile()), token);

    char buf[64];
    EXPECT_EQ(MTKN_Load(kUser, buf, sizeof buf), MTKN_OK);
    EXPECT_EQ(buf, token);
    EXPECT_EQ(MTKN_Load(kUser, buf, MTKN_TOKEN_LEN + 1), MTKN_OK) << "exactly room for the token";
    EXPECT_EQ(MTKN_Load(kUser, buf, MTKN_TOKEN_LEN), MTKN_EARG) << "a token is never cut";
    EXPECT_STREQ(buf, "");

    EXPECT_EQ(MTKN_KeyChk(kUser, token.c_str(), "pw"), MTKN_OK);
    EXPECT_EQ(MTKN_KeyChk(kUser, token.c_str(), "other"), MTKN_EMISMATCH);
    std::string wrong = token;
    wrong[10] = wrong[10] == '9' ? '0' : static_cast<char>(wrong[10] + 1);
    EXPECT_EQ(MTKN_KeyChk(kUser, wrong.c_str(), "pw"), MTKN_EMISMATCH);
    EXPECT_EQ(MTKN_KeyChk(kUser, (token + "0").c_str(), "pw"), MTKN_EMISMATCH);
    // The presented token must also be the stored one.
    std::string other = Gen("other");
    EXPECT_EQ(MTKN_KeyChk(kUser, other.c_str(), "other"), MTKN_EMISMATCH);

    // A new password invalidates the token.
    SetHash("$1$zzzzzz$yyyyyyyyyyyyyyyyyyyyyy");
    EXPECT_EQ(MTKN_KeyChk(kUser, token.c_str(), "pw"), MTKN_EMISMATCH);
    SetHash("$1$abcdef$xxxxxxxxxxxxxxxxxxxxxx");
    EXPECT_EQ(MTKN_KeyChk(kUser, token.c_str(), "pw"), MTKN_OK);

    EXPECT_EQ(MTKN_Del(kUser), MTKN_OK);
    EXPECT_FALSE(twtest::Exists(TokenFile()));
    EXPECT_EQ(MTKN_KeyChk(kUser, token.c_str(), "pw"), MTKN_ENOTOKEN);
    EXPECT_EQ(MTKN_Del(kUser), MTKN_ENOTOKEN);
    EXPECT_EQ(MTKN_Load(kUser, buf, sizeof buf), MTKN_ENOTOKEN);

    twtest::WriteFile(TokenFile(), "", 0644);
    EXPECT_EQ(MTKN_Load(kUser, buf, sizeof buf), MTKN_ENOTOKEN) << "an empty file holds no token";
    ASSERT_EQ(MTKN_Save(kUser, token.c_str()), MTKN_OK);
    ASSERT_EQ(stat(TokenFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "a token file of another mode is replaced by a 0600 one";
}

TEST_F(LoginTokenTest, RefusalCodes) {
    char out[MTKN_TOKEN_LEN + 1] = "junk";
    char buf[64];
    std::string token = Gen("pw");
    ASSERT_EQ(MTKN_Save(kUser, token.c_str()), MTKN_OK);

    // Arguments.
    EXPECT_EQ(MTKN_Gen(nullptr, "pw", out, sizeof out), MTKN_EARG);
    EXPECT_EQ(MTKN_Gen("", "pw", out, sizeof out), MTKN_EARG);
    EXPECT_EQ(MTKN_Gen(kUser, nullptr, out, sizeof out), MTKN_EARG);
    EXPECT_EQ(MTKN_Gen(kUser, "pw", nullptr, 12), MTKN_EARG);
    EXPECT_EQ(MTKN_Gen(kUser, "pw", out, MTKN_TOKEN_LEN), MTKN_EARG) << "no room for the token and its end";
    EXPECT_STREQ(out, "");
    EXPECT_EQ(MTKN_Save(kUser, ""), MTKN_EARG);
    EXPECT_EQ(MTKN_Load(kUser, nullptr, 64), MTKN_EARG);
    EXPECT_EQ(MTKN_Del(""), MTKN_EARG);
    EXPECT_EQ(MTKN_KeyChk(kUser, "", "pw"), MTKN_EARG);

    // No such account.
    const char *ghost = "ghost@example.test";
    EXPECT_EQ(MTKN_Gen(ghost, "pw", out, sizeof out), MTKN_ENOUSER);
    EXPECT_EQ(MTKN_Save(ghost, token.c_str()), MTKN_ENOUSER);
    EXPECT_EQ(MTKN_Load(ghost, buf, sizeof buf), MTKN_ENOUSER);
    EXPECT_EQ(MTKN_Del(ghost), MTKN_ENOUSER);
    EXPECT_EQ(MTKN_KeyChk(ghost, token.c_str(), "pw"), MTKN_ENOUSER);
    EXPECT_EQ(MTKN_KeyChk("../../etc@example.test", token.c_str(), "pw"), MTKN_ENOUSER);

    // A record without a hash derives nothing: an empty hash would make the
    // token a function of the text alone.
    SetHash("");
    EXPECT_EQ(MTKN_Gen(kUser, "pw", out, sizeof out), MTKN_EIO);
    EXPECT_EQ(MTKN_KeyChk(kUser, token.c_str(), "pw"), MTKN_EIO);

    // A suspended account reads as an unreadable record, even while this
    // process still holds its record from before the suspension.
    SetHash("$1$abcdef$xxxxxxxxxxxxxxxxxxxxxx");
    EXPECT_EQ(MTKN_KeyChk(kUser, token.c_str(), "pw"), MTKN_OK);
    ASSERT_EQ(chmod((HomeOf(kUser) + "/.passwd").c_str(), 04600), 0);
    EXPECT_EQ(MTKN_KeyChk(kUser, token.c_str(), "pw"), MTKN_EIO);
    EXPECT_EQ(MTKN_Gen(kUser, "pw", out, sizeof out), MTKN_EIO);
}

// Saving a new token interrupted at every write point (killed, torn or
// failed): readers take no lock, so the file must hold the old token or the
// new one, whole, and the check must accept exactly the one it holds.
TEST_F(LoginTokenTest, SaveInterruptedAnywhereLeavesOneWholeToken) {
    const std::string old_token = Gen("old"), new_token = Gen("new");
    ASSERT_EQ(MTKN_Save(kUser, old_token.c_str()), MTKN_OK);
    const twtest::Tree before = twtest::ReadTree(root.dir());
    auto reset = [&] { twtest::RestoreTree(root.dir(), before); };
    auto op = [&] { return MTKN_Save(kUser, new_token.c_str()) == MTKN_OK ? 0 : 1; };
    long points = twtest::ForEachWritePoint(reset, op, [&](const twtest::CrashRun &run) {
        std::string at = std::string(twtest::KindName(run.kind)) + " at write " + std::to_string(run.point);
        std::string held = twtest::ReadFile(TokenFile());
        ASSERT_TRUE(held == old_token || held == new_token) << at << ": \"" << held << "\"";
        bool is_new = held == new_token;
        EXPECT_EQ(MTKN_KeyChk(kUser, new_token.c_str(), "new"), is_new ? MTKN_OK : MTKN_EMISMATCH) << at;
        EXPECT_EQ(MTKN_KeyChk(kUser, old_token.c_str(), "old"), is_new ? MTKN_EMISMATCH : MTKN_OK) << at;
        if (run.kind == tw::fault::kFail) {
            // Failed before the rename: reported, and no temporary file is
            // left. A failed directory sync after it is logged only, since
            // every reader already has the new token.
            EXPECT_EQ(run.status, is_new ? 0 : 1) << at;
            for (const std::string &f : twtest::NewFiles(before, twtest::ReadTree(root.dir())))
                EXPECT_EQ(f, "log/error.log") << at;
        }
    });
    EXPECT_GT(points, 0);
}

}  // namespace
