// Installation root, log lines, whole-file reads (capped) and rewrites.
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include "foundation/host/file_read.h"
#include "tw_test.h"

namespace {

using twtest::ReadFile;
using twtest::RootTest;

// TW_Path joins a path to the root whether or not it starts with "/" and returns the length
// written; an eight-byte buffer cannot hold the joined path, so it returns -1 and leaves an empty
// string.
TEST_F(RootTest, PathsComeFromTheRoot) {
    EXPECT_STREQ(TW_Root(), root.dir().c_str());
    EXPECT_EQ(TW_ShmKey(), root.shm_key());
    EXPECT_EQ(std::string(TW_ErrorLog()), root.path("log/error.log"));
    char out[64];
    EXPECT_EQ(TW_Path(out, sizeof out, "/etc/tarnwick.conf"), static_cast<int>(root.path("etc/tarnwick.conf").size()));
    EXPECT_EQ(std::string(out), root.path("etc/tarnwick.conf"));
    char tiny[8];
    EXPECT_EQ(TW_Path(tiny, sizeof tiny, "etc/tarnwick.conf"), -1);
    EXPECT_STREQ(tiny, "");
}

// Without the RootTest fixture: with TARNWICK_ROOT unset and a TARNWICK_SHM_KEY that is not a
// number, TW_RootReload falls back to the root "/webmail" and the key 898989, and the error log
// follows the root.
TEST(RootDefaults, DefaultRootAndKey) {
    unsetenv("TARNWICK_ROOT");
    setenv("TARNWICK_SHM_KEY", "garbage", 1);
    TW_RootReload();
    EXPECT_STREQ(TW_Root(), "/webmail");
    EXPECT_EQ(TW_ShmKey(), 898989);
    EXPECT_STREQ(TW_ErrorLog(), "/webmail/log/error.log");
}

// LOG_FileLine writes one line starting with "[" and turns the embedded newline into "?", so
// injected text cannot start a forged line; LOG_FileStr adds no prefix, keeps a trailing newline
// and replaces inner ones, as "two?lines" shows.
TEST_F(RootTest, LogLinesAreSingleAndSanitised) {
    std::string log = root.path("log/test.log");
    ASSERT_EQ(LOG_FileLine(log.c_str(), "%s %s", "bad user", "x\nFORGED line\r"), 0);
    ASSERT_EQ(LOG_FileStr(log.c_str(), "audit %d\n", 7), 0);
    ASSERT_EQ(LOG_FileStr(log.c_str(), "two\nlines\n"), 0);
    std::string text = ReadFile(log);
    size_t first_nl = text.find('\n');
    std::string first = text.substr(0, first_nl);
    EXPECT_NE(first.find("bad user x?FORGED line"), std::string::npos) << first;
    EXPECT_EQ(first.rfind("[", 0), 0u);
    EXPECT_EQ(text.substr(first_nl + 1), "audit 7\ntwo?lines\n");
}

TEST_F(RootTest, LogCreatesMissingLogDirectory) {
    twtest::RemoveTree(root.path("log"));
    // The log directory was removed just before, so a zero return here means the call recreated
    // it.
    ASSERT_EQ(LOG_FileLine(TW_ErrorLog(), "hello"), 0);
    EXPECT_NE(ReadFile(TW_ErrorLog()).find("hello"), std::string::npos);
}

// Over an existing file the permission bits stay 0640 even though 0600 is asked for; only a new
// file gets the requested mode.
TEST_F(RootTest, RewriteReplacesWholeOrNothing) {
    std::string f = root.path("data");
    twtest::WriteFile(f, "old", 0640);
    ASSERT_EQ(TW_FileRewrite(f.c_str(), "new content", 11, 0600), 0);
    EXPECT_EQ(ReadFile(f), "new content");
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the old file's mode is kept";
    std::string fresh = root.path("fresh");
    ASSERT_EQ(TW_FileRewrite(fresh.c_str(), "x", 1, 0600), 0);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new file gets the mode asked for";

    // Into a directory that does not exist: fails, leaves nothing behind.
    std::string missing = root.path("nodir/data");
    EXPECT_EQ(TW_FileRewrite(missing.c_str(), "x", 1, 0600), -1);
    EXPECT_FALSE(twtest::Exists(missing));
}

TEST_F(RootTest, ReadWholeFile) {
    std::string f = root.path("r");
    twtest::WriteFile(f, std::string("ab\0c", 4));
    char *buf = nullptr;
    int len = -5;
    // len starts at -5 to show that it is overwritten; all 4 bytes of "ab\0c" count despite the
    // embedded NUL, a terminator follows at buf[4], and the caller frees the buffer.
    ASSERT_EQ(MFILE_Read(f.c_str(), &buf, &len, 0), 0);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(buf[4], '\0');
    free(buf);
    twtest::WriteFile(f, "");
    ASSERT_EQ(MFILE_Read(f.c_str(), &buf, &len, 0), 0);
    EXPECT_EQ(len, 0);
    free(buf);
    EXPECT_EQ(MFILE_Read(root.path("none").c_str(), &buf, &len, 0), -1);
    EXPECT_LT(len, 0);
    EXPECT_EQ(buf, nullptr);
}

// A capped read takes a file of up to cap bytes and refuses a larger one
// before allocating, with errno EFBIG and one line in the error log; a
// directory is not a file to read.
TEST_F(RootTest, ReadWholeFileUnderACap) {
    std::string f = root.path("capped");
    struct Case {
        size_t size;
        int rc;
    } cases[] = {{0, 0}, {99, 0}, {100, 0}, {101, -1}};
    for (const Case &c : cases) {
        twtest::WriteFile(f, std::string(c.size, 'x'));
        // Measuring the log first lets the test look only at what this one call added.
        size_t before = ReadFile(TW_ErrorLog()).size();
        // buf starts non-null and len at 7 so the refused case shows that both are reset, to null
        // and a negative length.
        char *buf = reinterpret_cast<char *>(1);
        int len = 7;
        errno = 0;
        EXPECT_EQ(tw::ReadFileCapped(f.c_str(), 100, &buf, &len), c.rc) << c.size;
        std::string added = ReadFile(TW_ErrorLog()).substr(before);
        if (c.rc == 0) {
            EXPECT_EQ(len, static_cast<int>(c.size));
            EXPECT_EQ(buf[c.size], '\0');
            EXPECT_EQ(added, "");
        } else {
            EXPECT_EQ(errno, EFBIG);
            EXPECT_EQ(buf, nullptr);
            EXPECT_LT(len, 0);
            EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
            EXPECT_NE(added.find(f + ": 101 bytes, over the cap of 100 bytes: refused"), std::string::npos) << added;
        }
        free(buf);
    }
    char *buf = nullptr;
    int len = 0;
    // A directory is refused with -1 and no buffer.
    EXPECT_EQ(tw::ReadFileCapped(root.dir().c_str(), 100, &buf, &len), -1);
    EXPECT_EQ(buf, nullptr);
}

}  // namespace
