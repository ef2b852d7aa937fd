// The process context: session_init after a loaded configuration, the form
// directory's language, and the failure path when no configuration can be
// attached.
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "tw_test.h"

namespace {

using twtest::RootTest;

// The stale values set beforehand show that session_init clears the request fields and the crumb.
// With no MYDOMAIN set, my_domain takes the host name, and the form directory follows
// DEFAULT_LANGUAGE.
TEST_F(RootTest, SessionInitResetsTheContext) {
    root.WriteConf("MYHOSTNAME=mail.example.test\nCOOKIEDOMAIN=.example.test\nDEFAULT_LANGUAGE=en\n");
    strcpy(session.user_id, "stale");
    strcpy(session.sess_key, "stale");
    session.crumb = 77;
    session_init();
    ASSERT_NE(GINI, nullptr);
    EXPECT_STREQ(session.my_hostname, "mail.example.test");
    EXPECT_STREQ(session.my_domain, "mail.example.test");
    EXPECT_STREQ(session.cookie_domain, ".example.test");
    EXPECT_EQ(std::string(session.form_dir), root.path("httpd/form/en"));
    EXPECT_STREQ(session.proto, "http");
    EXPECT_EQ(session.crumb, 0);
    EXPECT_GE(session.init_random, 0);
    for (const char *field : {session.req_host, session.req_host_noport, session.user_addr, session.user_id,
                              session.login_addr, session.sess_key, session.url_key, session.user_agent})
        EXPECT_STREQ(field, "");
    EXPECT_EQ(session.ulevel, 0);
    EXPECT_EQ(session.level_extra, 0);
}

TEST_F(RootTest, SessionInitSeedsEachProcessDifferently) {
    // Processes started together (one per request) must not share the C
    // generator's sequence: each child reports the random() a program
    // draws after session_init.
    root.WriteConf("MYHOSTNAME=h\n");
    std::string draws[3];
    for (int i = 0; i < 3; ++i) {
        std::string out = root.path("draw" + std::to_string(i));
        // Each draw runs in its own child so that each calls session_init afresh; the child passes
        // its number back through a file.
        ASSERT_EQ(twtest::RunInChild([&] {
                      session_init();
                      std::string text = std::to_string(random());
                      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                      return fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
                  }),
                  0);
        draws[i] = twtest::ReadFile(out);
        ASSERT_FALSE(draws[i].empty());
    }
    EXPECT_NE(draws[0], draws[1]);
    EXPECT_NE(draws[0], draws[2]);
    EXPECT_NE(draws[1], draws[2]);
    for (const std::string &d : draws) EXPECT_NE(d, "1804289383");  // what an unseeded generator draws first
}

// Only a plain tag such as "zh-TW" or "de" becomes the directory. A climb, a slash, a space, an
// empty string or null gives the configured default, en.
TEST_F(RootTest, FormDirectoryTakesOnlyBareLanguageCodes) {
    root.WriteConf("MYHOSTNAME=h\nDEFAULT_LANGUAGE=en\n");
    session_init();
    struct Case {
        const char *lang;
        const char *dir;
    } cases[] = {{"zh-TW", "zh-TW"}, {"de", "de"}, {"../../etc", "en"}, {"a/b", "en"}, {"", "en"}, {nullptr, "en"}, {"x y", "en"}};
    for (const Case &c : cases) {
        TW_FormDirSet(c.lang);
        EXPECT_EQ(std::string(session.form_dir), root.path(std::string("httpd/form/") + c.dir)) << (c.lang ? c.lang : "null");
    }
}

// A 64-byte segment made first under the root's key makes the attach fail, so the child prints an
// error page to a standard output redirected to a file; the expected status is 2000 & 0xff, the
// low eight bits (208) that survive of an exit code of 2000.
TEST_F(RootTest, SessionInitEndsTheProcessWithoutConfiguration) {
    // A segment too small for the record cannot be attached.
    int id = shmget(root.shm_key(), 64, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    std::string out = root.path("stdout");
    int status = twtest::RunInChild([&] {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 1) < 0) return 1;
        session_init();
        return 0;
    });
    EXPECT_EQ(status, 2000 & 0xff);
    std::string page = twtest::ReadFile(out);
    EXPECT_EQ(page.substr(page.size() - 20), "System Memory Fail!\n") << page;
    EXPECT_NE(page.find("Content-Type: text/html"), std::string::npos) << page;
    EXPECT_NE(twtest::ReadFile(TW_ErrorLog()).find("StartIni() failed"), std::string::npos);
}

}  // namespace
