// Preferences: configured defaults, loading ".preference" with its older
// key names and language suffixes, saving (fixed order, "_" lines kept,
// one value per line), and the language used by the message lookup.
#include <sys/stat.h>
#include <unistd.h>

#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"
#include "tw_test.h"

namespace {

using twtest::ReadFile;
using twtest::WriteFile;

class PrefTest : public twtest::RootTest {
protected:
    void Start(const std::string &pref_default = "20,1,0,1,0,0,0,600x400,0,0,0,5,0,3") {
        root.WriteConf("MYHOSTNAME=mail.example.test\nMYDOMAIN=example.test\nDEFAULT_LANGUAGE=en\n"
                       "DEFAULT_CHARSET_ENC=us-ascii\nDEFAULT_CHARSET_WEB=utf-8\nDEFAULT_CHARSET_IS8BIT=0\n"
                       "COOKIE_KEEPTIME=3600\nPREFERENCE_DEFAULT=" +
                       pref_default + "\n");
        WriteFile(root.path("etc/lang.conf"), "en\tus-ascii\tutf-8\t0\t5\t2\nde\tiso-8859-1\tutf-8\t1\t7\t0\n");
        session_init();
        ASSERT_EQ(MakeDomainDir("example.test", nullptr), 0);
        ASSERT_EQ(MakeUserHome(kUser, home_), 0);
        strcpy(session.user_id, "alice");
        strcpy(session.user_addr, kUser);
        strcpy(session.login_addr, kUser);
    }
    std::string PrefFile() const { return std::string(home_) + "/.preference"; }

    static constexpr const char *kUser = "alice@example.test";
    char home_[TW_PATH_MAX] = "";
};

TEST_F(PrefTest, DefaultsComeFromTheConfiguration) {
    Start();
    pref_setdefault();
    const PreferenceRecord &p = Preference;
    EXPECT_EQ(p.displen, 20);
    EXPECT_EQ(p.save_sent, 1);
    EXPECT_EQ(p.quoted_reply, 1);
    EXPECT_EQ(p.editor_width, 600);
    EXPECT_EQ(p.editor_height, 400);
    EXPECT_EQ(p.new_mail_interval, 5);
    EXPECT_EQ(p.mail_type, 3);
    EXPECT_EQ(p.cookie_timeout, 3600);
    EXPECT_EQ(p.mail_options, 2);
    EXPECT_EQ(p.inner_rfc822, 1);
    EXPECT_EQ(p.reading_mode, 2);
    EXPECT_EQ(p.sm_width, 142);
    EXPECT_EQ(p.ml_height, 220);
    EXPECT_STREQ(p.reply_sign, ">");
    EXPECT_STREQ(p.language, "en");
    EXPECT_STREQ(p.charset_web, "utf-8");

    PreferenceRecord other;
    memset(&other, 0x5A, sizeof other);
    pref_setdefault2(&other);
    EXPECT_EQ(other.mail_options, 0);
    EXPECT_EQ(other.displen, 20);
    for (uint8_t b : other.reserved) ASSERT_EQ(b, 0);
}

TEST_F(PrefTest, ShortDefaultLineIsLoggedAndFallsBack) {
    Start("20,1,1,1,2,1,1,600x400,0,1,1,5,4");  // fourteen numbers
    pref_setdefault();
    // The numbers read are kept; the fallbacks replace only their fields.
    EXPECT_EQ(Preference.ia_result, 1);
    EXPECT_EQ(Preference.use_sign, 2);
    EXPECT_EQ(Preference.purge_logout, 1);
    EXPECT_EQ(Preference.login_page, 4);
    EXPECT_EQ(Preference.mail_type, 0);
    EXPECT_EQ(Preference.displen, 15);
    EXPECT_EQ(Preference.save_sent, 1);
    EXPECT_EQ(Preference.pop3c_logon, 0);
    EXPECT_EQ(Preference.editor_width, 550);
    EXPECT_EQ(Preference.editor_height, 300);
    EXPECT_EQ(Preference.cookie_timeout, 3600);
    EXPECT_NE(ReadFile(root.path("log/error.log")).find("PREFERENCE_DEFAULT format error(14/20,1,1,1"),
              std::string::npos);
}

// "EditorSize" keeps each number it reads: a lone width changes the width
// only, and a size left not positive returns to the configured 600x400.
TEST_F(PrefTest, EditorSizeKeepsWhatItReads) {
    Start();
    struct Case {
        const char *file;
        int width, height;
    } cases[] = {
        {"EditorSize: 640\n", 640, 400},
        {"EditorSize: 640y\n", 640, 400},
        {"EditorSize: 700x500\nEditorSize: 640\n", 640, 500},
        {"EditorSize: 0\n", 600, 400},
        {"EditorSize: 0x400\n", 600, 400},
        {"EditorSize: 700x-1\n", 600, 400},
        {"EditorSize: x500\n", 600, 400},
    };
    for (const Case &c : cases) {
        WriteFile(PrefFile(), c.file);
        EXPECT_EQ(load_pref(kUser), 0);
        EXPECT_EQ(Preference.editor_width, c.width) << c.file;
        EXPECT_EQ(Preference.editor_height, c.height) << c.file;
    }
}

TEST_F(PrefTest, LoadingAppliesKeysAndCompletion) {
    Start();
    struct Case {
        const char *file;
        int displen, pop3c, width, height;
        const char *language;
        int scheme, options, is8bit;
    } cases[] = {
        {"UDISPLEN: 30\n", 30, 0, 600, 400, "en", 0, 2, 0},
        {"Displen: 0\nPOP3CLogon: 3\n", 15, 0, 600, 400, "en", 0, 2, 0},
        {"POP3CLogon: 2\nEditorSize: 0x400\n", 20, 2, 600, 400, "en", 0, 2, 0},
        {"EditorSize: 700x500\r\nLanguage: de#3_4\n", 20, 0, 700, 500, "de", 3, 4, 1},
        {"Language: de_4#3\n", 20, 0, 600, 400, "de", 3, 4, 1},
        {"Language: xx\n", 20, 0, 600, 400, "en", 0, 0, 0},  // unknown: configured language
        {"Displen:5\nDisplen 6\n", 20, 0, 600, 400, "en", 0, 2, 0},  // not "Key: "
    };
    for (const Case &c : cases) {
        WriteFile(PrefFile(), c.file);
        EXPECT_EQ(load_pref(kUser), 0);
        const PreferenceRecord &p = Preference;
        EXPECT_EQ(p.displen, c.displen) << c.file;
        EXPECT_EQ(p.pop3c_logon, c.pop3c) << c.file;
        EXPECT_EQ(p.editor_width, c.width) << c.file;
        EXPECT_EQ(p.editor_height, c.height) << c.file;
        EXPECT_STREQ(p.language, c.language) << c.file;
        EXPECT_EQ(p.scheme, c.scheme) << c.file;
        EXPECT_EQ(p.lang_options, c.options) << c.file;
        EXPECT_EQ(p.charset_8bit, c.is8bit) << c.file;
        EXPECT_STREQ(p.reply_name, "alice") << c.file;
        EXPECT_STREQ(p.reply_to, kUser) << c.file;
    }
}

// A stored language that is only a suffix has no code of its own: it loads
// as the configured language, with or without a language table, keeping the
// suffix's scheme; option bits 0 take the table's default for that language.
TEST_F(PrefTest, SuffixOnlyLanguageLoadsAsTheConfiguredOne) {
    Start();
    struct Case {
        const char *file;
        int scheme;
    } cases[] = {{"Language: _x\n", 0}, {"Language: #3\n", 3}};
    for (bool table : {true, false}) {
        if (!table) {
            ASSERT_EQ(unlink(root.path("etc/lang.conf").c_str()), 0);
        }
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.file) + (table ? " with lang.conf" : " without lang.conf"));
            WriteFile(PrefFile(), c.file);
            load_pref(kUser);
            EXPECT_STREQ(Preference.language, "en");
            EXPECT_EQ(Preference.scheme, c.scheme);
            EXPECT_EQ(Preference.lang_options, table ? 2 : 0);
        }
    }
}

TEST_F(PrefTest, LongTextsAreCutToTheirFields) {
    Start();
    std::string name(200, 'n'), sign(20, 's');
    WriteFile(PrefFile(), "ReplyName: " + name + "\nReplySign: " + sign + "\nUFullName: \n" + "x" +
                              std::string(3000, 'y') + "Displen: 9\nDisplen: 12\n");
    PreferenceRecord rec;
    load_pref_struct(kUser, &rec);
    EXPECT_EQ(std::string(rec.reply_name), "alice");  // the later empty alias won, then completion
    EXPECT_EQ(std::string(rec.reply_sign), std::string(7, 's'));
    // The tail of an over-long line is not read as a line of its own.
    EXPECT_EQ(rec.displen, 12);
    EXPECT_EQ(rec.mail_options, 0);
}

TEST_F(PrefTest, SavingWritesKnownKeysAndKeepsModuleLines) {
    Start();
    WriteFile(PrefFile(), "Displen: 7\nJunk: 1\n_PS_captcha: a1\tb2\t\n_other: x\nLanguage: de#2\n", 0600);
    load_pref(kUser);
    EXPECT_EQ(Preference.scheme, 2);
    strcpy(Preference.reply_name, "Alice\r\nLanguage: evil\tx");
    Preference.av_mode = 0;
    ASSERT_EQ(save_pref(kUser), 1);
    std::string text = ReadFile(PrefFile());
    EXPECT_EQ(text.find("Junk"), std::string::npos);
    EXPECT_NE(text.find("_PS_captcha: a1\tb2\t\n_other: x\n"), std::string::npos);
    EXPECT_NE(text.find("ReplyName: Alice  Language: evil x\n"), std::string::npos);
    EXPECT_NE(text.find("Language: de\n"), std::string::npos);
    EXPECT_EQ(text.find("AVMode"), std::string::npos);
    EXPECT_EQ(text.find("CookieTimeout"), std::string::npos);  // equal to the configured keep time
    EXPECT_EQ(text.rfind("Displen: 7\nQuotedReply: ", 0), 0u);
    struct stat st;
    ASSERT_EQ(stat(PrefFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // What was saved loads back.
    PreferenceRecord again;
    load_pref_struct(kUser, &again);
    EXPECT_EQ(again.displen, 7);
    EXPECT_STREQ(again.language, "de");
    EXPECT_STREQ(again.reply_name, "Alice  Language: evil x");
}

// The writer's bytes for given records, fixed: every key in its place and
// format, the optional lines (EditorSize, CookieTimeout, AVMode) present and
// absent, full-width texts without a terminating zero, line breaks and tabs
// in values, and a language whose suffix is dropped.
TEST_F(PrefTest, SavedBytesAreFixed) {
    Start();
    PreferenceRecord every;
    memset(&every, 0, sizeof every);
    int32_t *ints[] = {&every.quoted_reply, &every.mail_type,      &every.inner_rfc822,  &every.mail_options,
                       &every.displen,      &every.pop3c_logon,    &every.purge_logout,  &every.use_sign,
                       &every.use_vcard,    &every.ia_result,      &every.save_sent,     &every.rm_jscript,
                       &every.login_page,   &every.editor_width,   &every.editor_height, &every.del_back,
                       &every.cookie_timeout, &every.new_mail_interval, &every.av_mode,  &every.mobile_force_text,
                       &every.mobile_page_line, &every.reading_mode, &every.header_type, &every.sm_width,
                       &every.ml_height};
    int32_t value = 101;
    for (int32_t *field : ints) *field = value++;
    every.mail_options = -7;
    memset(every.reply_name, 'N', sizeof every.reply_name);
    every.reply_name[3] = '\r';
    every.reply_name[4] = '\n';
    memset(every.reply_to, 'T', sizeof every.reply_to);
    every.reply_to[0] = '\t';
    memcpy(every.reply_sign, "--sign--", sizeof every.reply_sign);
    strcpy(every.language, "de#3_4");

    PreferenceRecord sparse;
    memset(&sparse, 0, sizeof sparse);
    sparse.cookie_timeout = 3600;  // the configured keep time
    sparse.editor_height = 300;
    strcpy(sparse.reply_sign, ">");

    // The bytes the writer produced for these records before its keys moved
    // into one table.
    struct Case {
        const PreferenceRecord *rec;
        const char *bytes;
    } cases[] = {
        {&every,
         "Displen: 105\n"
         "QuotedReply: 101\n"
         "IAResult: 110\n"
         "UseSign: 108\n"
         "UseVcard: 109\n"
         "POP3CLogon: 106\n"
         "PurgeLogout: 107\n"
         "RmJScript: 112\n"
         "MobileForceText: 120\n"
         "MobilePageLine: 121\n"
         "SaveSent: 111\n"
         "EditorSize: 114x115\n"
         "Language: de\n"
         "ReplyName: NNN  NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN\n"
         "ReplySign: --sign--\n"
         "ReplyTo:  TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT\n"
         "LoginPage: 113\n"
         "DelBack: 116\n"
         "MailType: 102\n"
         "CookieTimeout: 117\n"
         "NewMailInterval: 118\n"
         "AVMode: 119\n"
         "InnerRFC822: 103\n"
         "MailOptions: -7\n"
         "ReadingMode: 122\n"
         "HeaderType: 123\n"
         "SMWidth: 124\n"
         "MLHeight: 125\n"},
        {&sparse,
         "Displen: 0\n"
         "QuotedReply: 0\n"
         "IAResult: 0\n"
         "UseSign: 0\n"
         "UseVcard: 0\n"
         "POP3CLogon: 0\n"
         "PurgeLogout: 0\n"
         "RmJScript: 0\n"
         "MobileForceText: 0\n"
         "MobilePageLine: 0\n"
         "SaveSent: 0\n"
         "Language: \n"
         "ReplyName: \n"
         "ReplySign: >\n"
         "ReplyTo: \n"
         "LoginPage: 0\n"
         "DelBack: 0\n"
         "MailType: 0\n"
         "NewMailInterval: 0\n"
         "InnerRFC822: 0\n"
         "MailOptions: 0\n"
         "ReadingMode: 0\n"
         "HeaderType: 0\n"
         "SMWidth: 0\n"
         "MLHeight: 0\n"},
    };
    for (const Case &c : cases) {
        WriteFile(PrefFile(), "");
        ASSERT_EQ(save_pref2(kUser, c.rec), 1);
        EXPECT_EQ(ReadFile(PrefFile()), c.bytes);
    }
}

TEST_F(PrefTest, FailedSaveIsReported) {
    Start();
    load_pref(kUser);
    // A directory where the file belongs: the rename over it fails.
    ASSERT_EQ(mkdir(PrefFile().c_str(), 0700), 0);
    EXPECT_EQ(save_pref(kUser), 0);
    struct stat st;
    ASSERT_EQ(stat(PrefFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_NE(ReadFile(root.path("log/error.log")).find("save_pref(): rename "), std::string::npos);
    // A user that names no home is refused.
    EXPECT_EQ(save_pref("../x@example.test"), 0);
}

TEST_F(PrefTest, PropertySetsRoundTrip) {
    Start();
    WriteFile(PrefFile(), "Displen: 7\n_PS_capt: a1\tbtwo\t\tcignored\t\n_PS_other: z9\t\n");
    PSET set;
    ASSERT_EQ(PSET_Init(&set, "capt"), 0);
    EXPECT_EQ(set.count, 2);
    EXPECT_STREQ(PSET_GetValue(&set, 'a'), "1");
    EXPECT_STREQ(PSET_GetValue(&set, 'b'), "two");
    EXPECT_EQ(PSET_GetValue(&set, 'c'), nullptr);  // after the empty piece
    EXPECT_EQ(PSET_SetValue(&set, 'a', ""), 0);     // cleared
    EXPECT_EQ(PSET_SetValue(&set, 'q', nullptr), 0);
    EXPECT_EQ(PSET_SaveValue(&set, 'd', "x\ty\nz"), 0);
    PSET_Close(&set);
    EXPECT_EQ(ReadFile(PrefFile()), "Displen: 7\n_PS_capt: btwo\tdx y z\t\n_PS_other: z9\t\n");

    PSET other;
    ASSERT_EQ(PSET_FileParse(&other, PrefFile().c_str(), "other"), 0);
    EXPECT_EQ(PSET_SetValue(&other, 'z', nullptr), 0);
    EXPECT_EQ(PSET_Save(&other), 0);  // no value left: the line goes
    PSET_Close(&other);
    PSET fresh;
    ASSERT_EQ(PSET_FileParse(&fresh, PrefFile().c_str(), "new"), 0);
    EXPECT_EQ(PSET_SaveValue(&fresh, 'k', "v"), 0);
    PSET_Close(&fresh);
    EXPECT_EQ(ReadFile(PrefFile()), "Displen: 7\n_PS_capt: btwo\tdx y z\t\n_PS_new: kv\t\n");

    // A NUL ends the line's text: a key right before it has no value, and
    // a piece without a value ends the line.
    struct NulCase {
        std::string line;
        int count;
    } nul_cases[] = {
        {std::string("_PS_nul: k\0v\tb2\t\n", 17), 0},
        {std::string("_PS_nul: b2\tk\0v\t\n", 17), 1},
    };
    for (const NulCase &c : nul_cases) {
        WriteFile(PrefFile(), c.line);
        PSET nul;
        ASSERT_EQ(PSET_FileParse(&nul, PrefFile().c_str(), "nul"), 0);
        EXPECT_EQ(nul.count, c.count) << c.count;
        EXPECT_EQ(PSET_GetValue(&nul, 'k'), nullptr) << c.count;
        PSET_Close(&nul);
    }

    PSET bad;
    EXPECT_EQ(PSET_Init(&bad, ""), -1);
    EXPECT_EQ(PSET_FileParse(&bad, "", "x"), -1);
}

// The language table is read whole whatever its size (one too large for
// the stack buffer goes through the file cache), and a table changed in
// place is seen by the next lookup.
TEST_F(PrefTest, LanguageTableOfAnySizeIsReadAnew) {
    Start();
    std::string filler;
    for (int i = 0; filler.size() < 20000; ++i) filler += "x" + std::to_string(i) + "\tus-ascii\tutf-8\t0\t0\t0\n";
    for (const std::string &head : {std::string(), filler}) {
        SCOPED_TRACE(head.size());
        for (int extra : {7, 9}) {
            WriteFile(root.path("etc/lang.conf"),
                      head + "ja\tiso-2022-jp\tshift_jis\t1\t" + std::to_string(extra) + "\t4\n");
            char lang[16] = "ja_0", enc[32] = "", web[32] = "";
            int is8bit = 0, lang_extra = 0, options = 0;
            ASSERT_EQ(langconf_get(lang, enc, web, &is8bit, &lang_extra, &options), 1);
            EXPECT_STREQ(enc, "iso-2022-jp");
            EXPECT_STREQ(web, "shift_jis");
            EXPECT_EQ(is8bit, 1);
            EXPECT_EQ(lang_extra, extra);
            EXPECT_EQ(options, 4);
        }
    }
}

TEST_F(PrefTest, MessageLookupFollowsThePreferenceLanguage) {
    Start();
    WriteFile(root.path("etc/message.de"), "GREETING=Hallo\n");
    WriteFile(root.path("etc/message.en"), "GREETING=Hello\n");
    EXPECT_STREQ(lang_env(nullptr, "GREETING"), "Hello");
    strcpy(Preference.language, "de");
    EXPECT_STREQ(TW_PreferenceLanguage(), "de");
    EXPECT_STREQ(lang_env(nullptr, "GREETING"), "Hallo");
}

}  // namespace
