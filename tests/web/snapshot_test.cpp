// The preference snapshot of a session record: flag characters, the
// Base64 line, defaults for missing fields, and texts that give way so the
// snapshot fits its 256 bytes with its time-out intact.
#include <string>

#include "web/user_session_internal.h"
#include "web_fixture.h"

namespace {

class SnapshotTest : public webtest::WebTest {};

std::string Encode(const PreferenceRecord &p) {
    char out[256];
    MUSER_SessSnapshotEncode(&p, out);
    return std::string(out, strnlen(out, sizeof out));
}

std::string Line(const std::string &snap) {
    char buf[256] = "";
    int n = MTX_Base64Dec(snap.data() + 9, snap.size() - 9, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

std::string B64(const std::string &line) {
    char out[512];
    MTX_Base64Enc(line.data(), line.size(), out, sizeof out);
    return out;
}

TEST_F(SnapshotTest, FlagsAndLine) {
    PreferenceRecord p{};
    pref_setdefault2(&p);
    p.quoted_reply = 2;
    p.use_sign = 1;
    p.use_vcard = 7;
    p.ia_result = 0;
    p.save_sent = 1;
    p.rm_jscript = 0;
    p.del_back = 1;
    p.mail_type = 3;
    p.mobile_force_text = 0;
    strcpy(p.reply_name, "Alice");
    strcpy(p.reply_to, "alice@example.test");
    strcpy(p.language, "en");
    p.lang_options = 2;
    p.scheme = 3;
    std::string snap = Encode(p);
    EXPECT_EQ(snap.substr(0, 9), "211010130");
    EXPECT_EQ(Line(snap), ">\tAlice\talice@example.test\ten_2#3\t20\t600\t400\t3600\t5\t1\t0\t0\t2\t0\t142\t220");

    struct FlagCase {
        int quoted, sign, mail_type;
        const char *want;
    } flags[] = {{1, 2, 1, "12"}, {5, -1, 4, "00"}, {0, 0, 2, "00"}};
    for (const FlagCase &c : flags) {
        p.quoted_reply = c.quoted;
        p.use_sign = c.sign;
        p.mail_type = c.mail_type;
        std::string s = Encode(p);
        EXPECT_EQ(s.substr(0, 2), c.want);
        EXPECT_EQ(s[7], c.mail_type >= 1 && c.mail_type <= 3 ? '0' + c.mail_type : '0');
    }
}

TEST_F(SnapshotTest, DecodeRoundTripAndDefaults) {
    PreferenceRecord p{};
    pref_setdefault2(&p);
    p.quoted_reply = 2;
    p.sm_width = 300;
    p.ml_height = 400;
    p.cookie_timeout = 1800;
    strcpy(p.reply_name, "Bob");
    strcpy(p.language, "de");
    std::string snap = Encode(p);

    PreferenceRecord q{};
    MUSER_SessSnapshotDecode(snap.c_str(), snap.size(), &q);
    EXPECT_EQ(q.quoted_reply, 2);
    EXPECT_EQ(q.cookie_timeout, 1800);
    EXPECT_EQ(q.sm_width, 300);
    EXPECT_EQ(q.ml_height, 400);
    EXPECT_STREQ(q.reply_name, "Bob");
    EXPECT_STREQ(q.language, "de");
    EXPECT_STREQ(q.charset_enc, "iso-8859-1");  // re-read from the language table
    EXPECT_EQ(q.charset_8bit, 1);

    // Fourteen fields: the two widths take their defaults, others keep theirs.
    PreferenceRecord r{};
    r.displen = 77;
    r.sm_width = 1;
    r.ml_height = 1;
    std::string old = "000000000" + B64(">\tBob\tb@x\ten_4#2\t\t550\t300\t60\t5\t1\t2\t0\t2\t0");
    MUSER_SessSnapshotDecode(old.c_str(), old.size(), &r);
    EXPECT_EQ(r.displen, 0);  // present but empty
    EXPECT_EQ(r.cookie_timeout, 60);
    EXPECT_EQ(r.sm_width, 142);
    EXPECT_EQ(r.ml_height, 220);
    EXPECT_STREQ(r.language, "en");
    EXPECT_EQ(r.lang_options, 4);
    EXPECT_EQ(r.scheme, 2);

    // Language already set: the field does not replace it.
    PreferenceRecord s{};
    strcpy(s.language, "de");
    MUSER_SessSnapshotDecode(old.c_str(), old.size(), &s);
    EXPECT_STREQ(s.language, "de");

    // Too short to be a snapshot: nothing changes.
    PreferenceRecord t{};
    t.quoted_reply = 9;
    MUSER_SessSnapshotDecode("2110", 4, &t);
    EXPECT_EQ(t.quoted_reply, 9);
}

TEST_F(SnapshotTest, LongTextsGiveWaySoTheTimeoutSurvives) {
    PreferenceRecord p{};
    pref_setdefault2(&p);
    p.cookie_timeout = 3600;
    memset(p.reply_to, 't', sizeof p.reply_to - 1);
    memset(p.reply_name, 'n', sizeof p.reply_name - 1);
    memset(p.reply_sign, 's', sizeof p.reply_sign - 1);
    strcpy(p.language, "en");
    std::string snap = Encode(p);
    EXPECT_LE(snap.size(), 255u);
    PreferenceRecord q{};
    strcpy(q.language, "en");
    MUSER_SessSnapshotDecode(snap.c_str(), snap.size(), &q);
    EXPECT_EQ(q.cookie_timeout, 3600);
    EXPECT_EQ(q.ml_height, 220);
    EXPECT_EQ(std::string(q.reply_name), std::string(63, 'n'));  // reply_to gave way first
    EXPECT_LT(strlen(q.reply_to), 115u);
    EXPECT_EQ(tw::web::SnapshotTimeout(snap.c_str()), 3600);

    // Tabs and line ends in texts cannot shift the fields.
    PreferenceRecord r{};
    pref_setdefault2(&r);
    strcpy(r.reply_name, "a\tb\nc");
    strcpy(r.language, "en");
    PreferenceRecord d{};
    strcpy(d.language, "en");
    std::string s2 = Encode(r);
    MUSER_SessSnapshotDecode(s2.c_str(), s2.size(), &d);
    EXPECT_STREQ(d.reply_name, "a b c");
    EXPECT_EQ(d.cookie_timeout, r.cookie_timeout);
}

TEST_F(SnapshotTest, CutSnapshotIgnoresItsPartialField) {
    // An older writer cut the Base64 at 256 bytes: "...\t3600\t..." could
    // read as "36". The partial last field is dropped instead.
    std::string line = ">\t" + std::string(60, 'n') + "\t" + std::string(103, 't') + "\ten\t20\t550\t300\t3600\t5";
    std::string full = "000000000" + B64(line);
    ASSERT_GT(full.size(), 256u);
    std::string cut = full.substr(0, 256);
    PreferenceRecord p{};
    strcpy(p.language, "en");
    p.cookie_timeout = -1;
    p.editor_height = -1;
    MUSER_SessSnapshotDecode(cut.data(), cut.size(), &p);
    EXPECT_EQ(p.displen, 20);
    EXPECT_EQ(p.editor_width, 550);
    EXPECT_NE(p.cookie_timeout, 36);
    EXPECT_EQ(p.cookie_timeout, -1);  // not present whole: kept

    // A Base64 text ending inside a group is cut too.
    std::string odd = "000000000" + B64(">\tx\ty\ten\t20\t550\t3600");
    odd.resize(odd.size() - 2);
    PreferenceRecord q{};
    strcpy(q.language, "en");
    MUSER_SessSnapshotDecode(odd.data(), odd.size(), &q);
    EXPECT_EQ(q.editor_width, 550);
    EXPECT_EQ(q.editor_height, 0);
}

}  // namespace
