// Saved requests: a request saved under a random identifier is restored
// whole by the same user, once, without its secrets; identifiers that could
// name another file are refused.
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>

#include "cgi_harness.h"
#include "tw_test.h"

namespace {

using twtest::CgiRequest;
using twtest::RunCgi;

class JobsTest : public twtest::RootTest {
protected:
    // Saves the request of req as user, printing the identifier.
    std::string Save(const CgiRequest &req, const char *user) {
        auto res = RunCgi(req, [&] {
            snprintf(session.user_addr, sizeof session.user_addr, "%s", user);
            const char *id = MCGI_VarSaveFile(0);
            if (!id) return 1;
            printf("%s", id);
            return 0;
        });
        EXPECT_EQ(res.status, 0);
        return res.output;
    }
    // Restores job id as user and prints the restored set.
    twtest::CgiResponse Load(const std::string &id, const char *user) {
        return RunCgi(CgiRequest::Get("job_id=" + id + "&USERID=u&PASSWD=login-secret"), [&] {
            snprintf(session.user_addr, sizeof session.user_addr, "%s", user);
            if (MCGI_VarLoadFile(MCGI_VarStrGet("job_id", 0)) != 0) return 1;
            for (const char *name : {"to", "body", "PASSWD", "TOKEN", "CaptAns", "USERID", "job_id", "crumb"})
                for (int i = 0; const char *v = MCGI_VarStrGet(name, i); ++i) printf("%s=%s\n", name, v);
            return 0;
        });
    }
    std::string JobPath(const std::string &id) { return root.path("tmp/jobs/" + id); }
};

TEST_F(JobsTest, RestoredWholeOnceAndWithoutSecrets) {
    CgiRequest req = CgiRequest::PostForm(
        "to=a%40b.c&to=d%40e.f&body=line1%0Aline2%0D%0A%3D%25&PASSWD=hunter2&TOKEN=t0k&CaptAns=42&crumb=9");
    std::string id = Save(req, "ann@example.com");
    ASSERT_EQ(id.size(), static_cast<size_t>(MCGI_JOB_ID_LEN));
    for (char c : id) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c))) << id;

    struct stat st;
    ASSERT_EQ(stat(JobPath(id).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string file = twtest::ReadFile(JobPath(id));
    for (const char *secret : {"PASSWD", "hunter2", "TOKEN", "t0k", "CaptAns"})
        EXPECT_EQ(file.find(secret), std::string::npos) << secret;

    auto res = Load(id, "Ann@Example.com");
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.output, "to=a@b.c\nto=d@e.f\nbody=line1\nline2\r\n=%\ncrumb=9\n");
    EXPECT_FALSE(twtest::Exists(JobPath(id)));
    EXPECT_EQ(Load(id, "ann@example.com").status, 1) << "a job is restored only once";
}

TEST_F(JobsTest, IdentifiersAreUnpredictable) {
    std::string a = Save(CgiRequest::Get("x=1"), "");
    std::string b = Save(CgiRequest::Get("x=1"), "");
    EXPECT_NE(a, b);
}

TEST_F(JobsTest, AnotherUsersJobIsRefusedAndKept) {
    std::string id = Save(CgiRequest::Get("to=x"), "ann@example.com");
    EXPECT_EQ(Load(id, "eve@example.com").status, 1);
    EXPECT_TRUE(twtest::Exists(JobPath(id)));
    // A request saved before anyone logged in can be resumed by whoever logs in.
    std::string anonymous = Save(CgiRequest::Get("to=y"), "");
    EXPECT_EQ(Load(anonymous, "eve@example.com").output, "to=y\n");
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
    std::string id = Save(CgiRequest::Get("to=x"), "");
    twtest::WriteFile(JobPath(id), "TWJOB 1\nowner=\nto=%zz\n", 0600);
    EXPECT_EQ(Load(id, "").status, 1);
    EXPECT_FALSE(twtest::Exists(JobPath(id)));
}

}  // namespace
