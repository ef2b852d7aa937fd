// Key-equals-value files: the line rules shared by file_env, lang_env and
// MFILE_ConfParse, the result rings, and the per-process file cache.
#include <cstdint>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>

#include "tw_test.h"

// Stands in for the personal subsystem's preference language.
static const char *g_test_pref_language = nullptr;
// Declared weak so that a strong definition linked from elsewhere wins; the language test compares
// the hook's result with g_test_pref_language to detect that case and skips.
extern "C" __attribute__((weak)) const char *TW_PreferenceLanguage(void) { return g_test_pref_language; }

namespace {

using twtest::RootTest;
using twtest::WriteFile;

// By these expectations, a line with a leading blank or another case does not match, the empty
// "K=" line is passed over, and the first non-empty match wins over the later "K=later".
TEST_F(RootTest, FileEnvLineRules) {
    std::string f = root.path("etc/roduva.conf");
    WriteFile(f,
              "K2=wrong\n"
              " K=leading blank\n"
              "k=wrong case\n"
              "K=\n"
              "K    =   a b \r\n"
              "K=later\n"
              "CR=x\r\n"
              "LONG=" + std::string(300, 'v') + "\n"
              "LAST = end");
    struct Case {
        const char *key;
        const char *want;
    } cases[] = {
        {"K", "a b "},     // spaces around "=" skipped, trailing kept, CR dropped
        {"K2", "wrong"},   // exact key
        {"CR", "x"},
        {"LAST", "end"},   // no line feed after the last line
        {"MISSING", ""},
    };
    // A key that is absent still yields a non-null empty string, so the null check only fails on a
    // real error.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const char *v = file_env(f.c_str(), c.key);
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(v, c.want);
    }
    // A value of 300 bytes comes back cut to its first 255.
    EXPECT_EQ(std::string(file_env(f.c_str(), "LONG")), std::string(255, 'v'));
    // A missing file gives an empty string, while a null or empty path or key gives null, so a
    // caller can tell bad arguments from an absent key.
    EXPECT_STREQ(file_env(root.path("etc/none").c_str(), "K"), "");
    EXPECT_EQ(file_env(nullptr, "K"), nullptr);
    EXPECT_EQ(file_env("", "K"), nullptr);
    EXPECT_EQ(file_env(f.c_str(), ""), nullptr);
    EXPECT_EQ(file_env(f.c_str(), nullptr), nullptr);
}

// Nine calls into a ring of eight buffers: results 1 to 7 keep their values, but the ninth call
// (index 8) reuses the buffer of call 0 and overwrites it, so results[0] then reads "value8".
TEST_F(RootTest, FileEnvRingOfEight) {
    std::string f = root.path("etc/roduva.conf");
    std::string text;
    for (int i = 0; i < 9; ++i) text += "V" + std::to_string(i) + "=value" + std::to_string(i) + "\n";
    WriteFile(f, text);
    char *results[9];
    for (int i = 0; i < 9; ++i) results[i] = file_env(f.c_str(), ("V" + std::to_string(i)).c_str());
    for (int i = 1; i < 8; ++i) EXPECT_EQ(std::string(results[i]), "value" + std::to_string(i));
    EXPECT_EQ(results[8], results[0]) << "the ninth call reuses the first buffer";
    EXPECT_STREQ(results[0], "value8");
}

TEST_F(RootTest, LangEnvChoosesTheMessageFile) {
    root.WriteConf("MYHOSTNAME=h\nDEFAULT_LANGUAGE=en\n");
    // StartIni returning 1 here loads the configuration whose DEFAULT_LANGUAGE=en later serves as
    // the fallback.
    ASSERT_EQ(StartIni(), 1);
    WriteFile(root.path("etc/message.en"), "HELLO=hello\n");
    WriteFile(root.path("etc/message.de"), "HELLO=hallo\n");
    // An empty code still forms the name "message." and so reads this file.
    WriteFile(root.path("etc/message."), "HELLO=empty code\n");
    WriteFile(root.path("etc/cal_message.de"), "HELLO=kalender\n");

    EXPECT_STREQ(lang_env("de", "HELLO"), "hallo");
    EXPECT_STREQ(lang_env_cal("de", "HELLO"), "kalender");
    // A first argument of 1 picks the calendar file, the same one lang_env_cal reads.
    EXPECT_STREQ(lang_env_real(1, "de", "HELLO"), "kalender");
    EXPECT_STREQ(lang_env("", "HELLO"), "empty code");
    EXPECT_STREQ(lang_env("fr", "HELLO"), "") << "no file for the language";
    EXPECT_STREQ(lang_env("de", "NONE"), "");
    // A code that could leave the etc directory is replaced by the default.
    WriteFile(root.path("secret"), "HELLO=leaked\n");
    EXPECT_STREQ(lang_env("/../../secret", "HELLO"), "hello");

    // With a null code lang_env asks TW_PreferenceLanguage; a null or empty preference falls back
    // to DEFAULT_LANGUAGE.
    g_test_pref_language = nullptr;
    EXPECT_STREQ(lang_env(nullptr, "HELLO"), "hello") << "no preference: the default language";
    g_test_pref_language = "de";
    if (TW_PreferenceLanguage() != g_test_pref_language) GTEST_SKIP() << "the real preference hook is linked";
    EXPECT_STREQ(lang_env(nullptr, "HELLO"), "hallo");
    g_test_pref_language = "";
    EXPECT_STREQ(lang_env(nullptr, "HELLO"), "hello");
    // Reset so that no later test inherits a preference.
    g_test_pref_language = nullptr;
}

TEST_F(RootTest, ConfParseFillsTheTable) {
    std::string f = root.path("etc/app.conf");
    WriteFile(f,
              "NAME = a very long name\n"
              "COUNT=42x\n"
              "BIG=99999999999\n"
              "BAD=abc\n"
              "NAME2=other\n");
    // Seven bytes leave room for six characters and the terminator, so "a very long name", after
    // the blanks around "=" are skipped, is cut to "a very".
    char name[7] = "old";
    char absent[8] = "keep";
    // bad and missing start nonzero so the test can see that they are left untouched.
    int32_t count = 0, big = 0, bad = 7, missing = 3;
    MFILE_CONF_ENTRY table[] = {
        {"NAME", name, MFILE_CONF_TEXT, 1, sizeof name},
        {"ABSENT", absent, MFILE_CONF_TEXT, 1, sizeof absent},
        {"COUNT", &count, MFILE_CONF_INT, 1, 4},
        {"BIG", &big, MFILE_CONF_INT, 1, 4},
        {"BAD", &bad, MFILE_CONF_INT, 1, 4},
        {"MISSING", &missing, MFILE_CONF_INT, 1, 4},
        {nullptr, nullptr, 0, 0, 0},
    };
    ASSERT_EQ(MFILE_ConfParse(table, f.c_str()), 0);
    EXPECT_STREQ(name, "a very") << "cut to the field";
    EXPECT_STREQ(absent, "keep");
    // "42x" gives its leading digits, 42; "99999999999" does not fit an int32_t and is clamped to
    // INT32_MAX.
    EXPECT_EQ(count, 42);
    EXPECT_EQ(big, INT32_MAX);
    EXPECT_EQ(bad, 7) << "a value without digits leaves the field";
    EXPECT_EQ(missing, 3);
    // A file that does not exist makes the parse return nonzero.
    EXPECT_NE(MFILE_ConfParse2(table, root.path("etc/none").c_str(), 0), 0);
}

// The test changes, in turn, the content and modification time at an equal size, then the inode
// and the size, and checks that each change is read afresh rather than served from the cache.
TEST_F(RootTest, FileCacheRevalidates) {
    std::string f = root.path("etc/cached");
    WriteFile(f, "first");
    char *a = nullptr, *b = nullptr;
    int la = 0, lb = 0;
    ASSERT_EQ(MSHM_FileRead(f.c_str(), &a, &la, 1), 0);
    EXPECT_EQ(std::string(a, la), "first");
    ASSERT_EQ(MSHM_FileRead(f.c_str(), &b, &lb, 1), 0);
    EXPECT_EQ(a, b) << "served from the cache";

    // Same size, new content and modification time.
    WriteFile(f, "again");
    // UTIME_OMIT leaves the access time alone; the modification time is set to a fixed 12345
    // seconds, so it differs from the cached one even when both writes fall in the same clock
    // tick.
    struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    ASSERT_EQ(MSHM_FileRead(f.c_str(), &b, &lb, 1), 0);
    EXPECT_EQ(std::string(b, lb), "again");

    // Replaced by another file (new inode), and grown.
    std::string g = root.path("etc/other");
    WriteFile(g, "replacement text");
    ASSERT_EQ(rename(g.c_str(), f.c_str()), 0);
    ASSERT_EQ(MSHM_FileRead(f.c_str(), &b, &lb, 1), 0);
    // The cached buffer is NUL-terminated, which EXPECT_STREQ relies on; 16 is the length of
    // "replacement text".
    EXPECT_STREQ(b, "replacement text");
    EXPECT_EQ(lb, 16);

    WriteFile(root.path("etc/empty"), "");
    // An empty file still gives a terminated buffer with length 0, not a failure.
    ASSERT_EQ(MSHM_FileRead(root.path("etc/empty").c_str(), &b, &lb, 1), 0);
    EXPECT_EQ(lb, 0);
    EXPECT_STREQ(b, "");

    ASSERT_EQ(unlink(f.c_str()), 0);
    // Once the file is gone, the read fails with -1, clears the pointer and sets a negative
    // length.
    EXPECT_EQ(MSHM_FileRead(f.c_str(), &b, &lb, 1), -1);
    EXPECT_EQ(b, nullptr);
    EXPECT_LT(lb, 0);
    EXPECT_EQ(MSHM_FileRead(root.path("etc").c_str(), &b, &lb, 1), -1) << "a directory is no file";
}

}  // namespace
