// Saved requests: a request saved under a random identifier is resumed
// whole, once, without its secrets, only by the browser that saved it (its
// binding cookie) and, when a user was known, by that user; any other
// attempt drops the job. Identifiers that could name another file are
// refused, job files are bounded and aged, and identifiers are masked in
// the log.
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>

#include "cgi_harness.h"
#include "tw_test.h"

namespace {

using twtest::CgiRequest;
using twtest::RunCgi;

struct Saved {
    std::string id;
    std::string set_cookie;  // the Set-Cookie line's value, "" when none was sent
    std::string binding;     // the binding value it carries
};

class JobsTest : public twtest::RootTest {
protected:
    // Saves the request of req as user; the identifier comes back as a
    // header line "Job" next to any Set-Cookie line.
    Saved Save(const CgiRequest &req, const char *user) {
        auto res = RunCgi(req, [&] {
            snprintf(session.user_addr, sizeof session.user_addr, "%s", user);
            const char *id = MCGI_VarSaveFile(0);
            if (!id) return 1;
            printf("Job: %s\n\n", id);
            return 0;
        });
        EXPECT_EQ(res.status, 0);
        Saved s{res.Header("Job"), res.Header("Set-Cookie"), {}};
        std::string prefix = std::string(MCGI_JOB_COOKIE) + "=";
        if (s.set_cookie.starts_with(prefix)) s.binding = s.set_cookie.substr(prefix.size(), s.set_cookie.find(';') - prefix.size());
        return s;
    }
    // Resumes job id as user from a browser sending the binding cookie
    // (none when empty) and prints the restored set.
    twtest::CgiResponse Load(const std::string &id, const char *user, const std::string &binding) {
        CgiRequest req = CgiRequest::Get("job_id=" + id + "&USERID=u&PASSWD=login-secret");
        if (!binding.empty()) req.cookies = {{"key", "session"}, {MCGI_JOB_COOKIE, binding}};
        return RunCgi(req, [&] {
            snprintf(session.user_addr, sizeof session.user_addr, "%s", user);
            if (MCGI_VarLoadFile(MCGI_VarStrGet("job_id", 0)) != 0) return 1;
            for (const char *name : {"to", "body", "PASSWD", "TOKEN", "CaptAns", "USERID", "job_id", "crumb"})
                for (int i = 0; const char *v = MCGI_VarStrGet(name, i); ++i) printf("%s=%s\n", name, v);
            return 0;
        });
    }
    std::string JobPath(const std::string &id) { return root.path("tmp/jobs/" + id); }
    std::string ErrorLog() { return twtest::ReadFile(root.path("log/error.log")); }
};

TEST_F(JobsTest, RestoredWholeOnceAndWithoutSecrets) {
    CgiRequest req = CgiRequest::PostForm(
        "to=a%40b.c&to=d%40e.f&body=line1%0Aline2%0D%0A%3D%25&PASSWD=hunter2&TOKEN=t0k&CaptAns=42&crumb=9");
    Saved job = Save(req, "ann@example.com");
    ASSERT_EQ(job.id.size(), static_cast<size_t>(MCGI_JOB_ID_LEN));
    for (char c : job.id) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c))) << job.id;
    // The binding travels in a cookie scripts cannot read.
    EXPECT_EQ(job.binding.size(), 32u) << job.set_cookie;
    EXPECT_NE(job.set_cookie.find("; path=/; HttpOnly; SameSite=Lax"), std::string::npos) << job.set_cookie;

    struct stat st;
    ASSERT_EQ(stat(JobPath(job.id).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string file = twtest::ReadFile(JobPath(job.id));
    for (const char *secret : {"PASSWD", "hunter2", "TOKEN", "t0k", "CaptAns"})
        EXPECT_EQ(file.find(secret), std::string::npos) << secret;

    auto res = Load(job.id, "Ann@Example.com", job.binding);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.output, "to=a@b.c\nto=d@e.f\nbody=line1\nline2\r\n=%\ncrumb=9\n");
    EXPECT_FALSE(twtest::Exists(JobPath(job.id)));
    EXPECT_EQ(Load(job.id, "ann@example.com", job.binding).status, 1) << "a job is resumed only once";
}

TEST_F(JobsTest, IdentifiersAndBindingsAreUnpredictable) {
    Saved a = Save(CgiRequest::Get("x=1"), "");
    Saved b = Save(CgiRequest::Get("x=1"), "");
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(a.binding, b.binding);
}

TEST_F(JobsTest, ResumedOnlyByTheSavingBrowserAndItsUser) {
    // A request saved before login (no user) by an attacker's browser must
    // not run in a victim's session: the victim's browser lacks the binding.
    struct Case {
        const char *label;
        const char *saved_by;  // user known when saving
        const char *browser;   // "same", "none" or "other"
        const char *user;      // logged-in user resuming
        bool resumed;
    };
    const Case cases[] = {
        {"saved before login, resumed after login in the same browser", "", "same", "eve@example.com", true},
        {"saved before login, link opened in another browser without the cookie", "", "none", "eve@example.com",
         false},
        {"saved before login, another browser's binding", "", "other", "eve@example.com", false},
        {"saved by a user, same browser, same user in other case", "ann@example.com", "same", "ANN@example.com", true},
        {"saved by a user, same browser, another user", "ann@example.com", "same", "eve@example.com", false},
        {"saved by a user, no user logged in", "ann@example.com", "same", "", false},
        {"saved by a user, another browser", "ann@example.com", "none", "ann@example.com", false},
    };
    const std::string other_browser(32, 'Q');
    for (const Case &c : cases) {
        Saved job = Save(CgiRequest::Get("to=x"), c.saved_by);
        std::string cookie = std::strcmp(c.browser, "same") == 0    ? job.binding
                             : std::strcmp(c.browser, "other") == 0 ? other_browser
                                                                    : "";
        auto res = Load(job.id, c.user, cookie);
        EXPECT_EQ(res.status, c.resumed ? 0 : 1) << c.label;
        EXPECT_EQ(res.output, c.resumed ? "to=x\n" : "") << c.label;
        EXPECT_FALSE(twtest::Exists(JobPath(job.id))) << c.label << ": a refused job is dropped";
    }
}

TEST_F(JobsTest, OneBrowserKeepsItsBindingForSeveralJobs) {
    Saved first = Save(CgiRequest::Get("to=1"), "");
    CgiRequest again = CgiRequest::Get("to=2");
    again.cookies = {{MCGI_JOB_COOKIE, first.binding}};
    Saved second = Save(again, "");
    EXPECT_EQ(second.set_cookie, "") << "the browser's cookie is kept, not replaced";
    EXPECT_EQ(Load(first.id, "", first.binding).output, "to=1\n");
    EXPECT_EQ(Load(second.id, "", first.binding).output, "to=2\n");

    // A cookie that is not a binding the server could have made is replaced.
    CgiRequest forged = CgiRequest::Get("to=3");
    forged.cookies = {{MCGI_JOB_COOKIE, "short"}};
    Saved third = Save(forged, "");
    EXPECT_EQ(third.binding.size(), 32u);
}

TEST_F(JobsTest, JobsOfTheFirstFormatAreDropped) {
    // Written before jobs were bound to a browser: nothing proves who saved it.
    const std::string id(MCGI_JOB_ID_LEN, 'a');
    twtest::MakeDirs(root.path("tmp/jobs"));
    twtest::WriteFile(JobPath(id), "TWJOB 1\nowner=\nto=x\n", 0600);
    EXPECT_EQ(Load(id, "eve@example.com", std::string(32, 'Q')).status, 1);
    EXPECT_FALSE(twtest::Exists(JobPath(id)));
}

TEST_F(JobsTest, MalformedIdentifiersAreRefusedBeforeNamingAFile) {
    twtest::MakeDirs(root.path("tmp/jobs"));
    twtest::WriteFile(root.path("etc/x"), "TWJOB 1\nowner=\nto=stolen\n");
    std::string valid = std::string(MCGI_JOB_ID_LEN, 'a');
    const std::string bad[] = {"../etc/x",
                               "a/b",
                               "",
                               valid + "a",
                               valid.substr(1),
                               std::string(MCGI_JOB_ID_LEN - 8, 'a') + "../etc/x",
                               std::string(MCGI_JOB_ID_LEN - 1, 'a') + ".",
                               std::string(MCGI_JOB_ID_LEN - 1, 'a') + "%"};
    for (const std::string &id : bad) {
        EXPECT_EQ(MCGI_JobIDCheck(id.c_str()), 0) << id;
        auto res = RunCgi(CgiRequest::Get("to=kept"), [&] {
            if (MCGI_VarLoadFile(id.c_str()) == 0) return 1;
            return MCGI_VarStrGet("to", 0) && strcmp(MCGI_VarStrGet("to", 0), "kept") == 0 ? 0 : 2;
        });
        EXPECT_EQ(res.status, 0) << id;
    }
    EXPECT_EQ(MCGI_JobIDCheck(nullptr), 0);
    EXPECT_EQ(MCGI_JobIDCheck(valid.c_str()), 1);
    EXPECT_TRUE(twtest::Exists(root.path("etc/x")));
}

TEST_F(JobsTest, BrokenJobFileIsRefusedAndRemoved) {
    Saved job = Save(CgiRequest::Get("to=x"), "");
    std::string file = twtest::ReadFile(JobPath(job.id));
    twtest::WriteFile(JobPath(job.id), file + "to=%zz\n", 0600);
    EXPECT_EQ(Load(job.id, "", job.binding).status, 1);
    EXPECT_FALSE(twtest::Exists(JobPath(job.id)));
}

TEST_F(JobsTest, JobIdentifiersAreMaskedInTheLog) {
    Saved job = Save(CgiRequest::Get("to=x"), "ann@example.com");
    Load(job.id, "eve@example.com", job.binding);  // dropped: another user
    const std::string missing = std::string(MCGI_JOB_ID_LEN - 2, 'z') + "Y9";
    Load(missing, "ann@example.com", job.binding);
    std::string log = ErrorLog();
    EXPECT_EQ(log.find(job.id), std::string::npos) << log;
    EXPECT_EQ(log.find(missing), std::string::npos) << log;
    EXPECT_NE(log.find(std::string(MCGI_JOB_ID_LEN - 2, '*') + job.id.substr(MCGI_JOB_ID_LEN - 2)), std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string(MCGI_JOB_ID_LEN - 2, '*') + "Y9"), std::string::npos) << log;
}

TEST_F(JobsTest, JobFilesAreBounded) {
    // A request too large to save leaves no file and sends no cookie.
    auto big = RunCgi(CgiRequest::PostMultipart({{"to", std::string(MCGI_JOB_MAX, 'a')}}), [] {
        return MCGI_VarSaveFile(0) == nullptr ? 0 : 1;
    });
    EXPECT_EQ(big.status, 0);
    EXPECT_EQ(big.output, "");
    // After the header has ended the cookie cannot be sent: not saved.
    auto late = RunCgi(CgiRequest::Get("to=x"), [] {
        OML_HeaderPrint(0);
        return MCGI_VarSaveFile(0) == nullptr ? 0 : 1;
    });
    EXPECT_EQ(late.status, 0);

    // Saving removes jobs (and leftover temporary files) older than a day,
    // and nothing else.
    Saved old_job = Save(CgiRequest::Get("to=old"), "");
    Saved recent = Save(CgiRequest::Get("to=recent"), "");
    const std::string leftover = JobPath(old_job.id) + ".tmp0011aabbccdd";
    const std::string other = root.path("tmp/jobs/notes");
    twtest::WriteFile(leftover, "x", 0600);
    twtest::WriteFile(other, "x", 0600);
    auto age = [](const std::string &path, time_t seconds) {
        struct timeval tv[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
        ASSERT_EQ(utimes(path.c_str(), tv), 0) << path;
    };
    age(JobPath(old_job.id), 86400 + 60);
    age(leftover, 86400 + 60);
    age(other, 86400 + 60);
    age(JobPath(recent.id), 86400 - 60);
    Saved fresh = Save(CgiRequest::Get("to=fresh"), "");
    EXPECT_FALSE(twtest::Exists(JobPath(old_job.id)));
    EXPECT_FALSE(twtest::Exists(leftover));
    EXPECT_TRUE(twtest::Exists(other));
    EXPECT_TRUE(twtest::Exists(JobPath(recent.id)));
    EXPECT_TRUE(twtest::Exists(JobPath(fresh.id)));
}

}  // namespace
