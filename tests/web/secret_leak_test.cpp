// No secret in the clear: with every MPAM log type switched on, logins
// (CGI and daemon, right and wrong passwords), session checks (right and
// wrong keys), one-time token checks and URL-key logins run; afterwards no
// log and no file under the root outside the user's home and the URL-key
// store holds a password, session key, token or URL key used, in plain,
// URL-encoded or Base64 form. The URL-key store itself is 0700 with 0600
// files, and a request saved before the login keeps none of its secrets.
#include <gtest/gtest.h>

#include <dirent.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tarnwick_mpam.h"
#include "tests/web/page_fixture.h"

namespace {

constexpr char kUser[] = "bob@example.test";
constexpr char kPassword[] = "Right-Pw-7781x";
constexpr char kWrongPassword[] = "Wrong-Pw-5512y";

class SecretLeakTest : public webtest::PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        AddUser(kUser);
        ASSERT_EQ(UpdatePass(kUser, kPassword, 500, 3), 0);
        // Every log type of both chains, into the error log.
        const std::string all = "LogType = 127\nLogFile = " + root.path("log/error.log") + "\n";
        twtest::WriteFile(root.path("etc/cgi_login_pam.conf"), all + g_szCGI_LOGIN_PAM_CONF);
        twtest::WriteFile(root.path("etc/daemon_pam.conf"), all + g_szDAEMON_LOGIN_PAM_CONF);
    }

    twtest::CgiResponse Login(const std::string &query) {
        twtest::CgiRequest req = twtest::CgiRequest::Get(query);
        req.env = {{"REMOTE_ADDR", "192.0.2.7"}};
        return twtest::RunCgi(req, [] {
            MCGI_Login(0, "webmail");
            printf("\n");  // ends the header
            return 0;
        });
    }

    twtest::CgiResponse Entry(const std::string &query, const std::string &cookie) {
        twtest::CgiRequest req = twtest::CgiRequest::Get(query);
        if (!cookie.empty()) req.cookies = {{"key", cookie}};
        req.env = {{"REMOTE_ADDR", "192.0.2.7"}};
        return twtest::RunCgi(req, [] { return MCGI_Entry(0, "inbox") == 1 ? 0 : 3; });
    }

    // Every regular file under the root but those in the user's home and
    // the URL-key store.
    std::vector<std::string> FilesToSearch() const {
        static std::vector<std::string> *out;
        static std::vector<std::string> skip;
        std::vector<std::string> files;
        out = &files;
        skip = {user_home(kUser) + std::string("/"), root.path("sessions/")};
        nftw(root.dir().c_str(),
             [](const char *path, const struct stat *, int type, struct FTW *) {
                 std::string p = path;
                 for (const std::string &s : skip)
                     if (p.compare(0, s.size(), s) == 0) return 0;
                 if (type == FTW_F) out->push_back(p);
                 return 0;
             },
             16, FTW_PHYS);
        return files;
    }
};

std::string Base64(const std::string &in) {
    static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned val = 0;
    int bits = -6;
    for (unsigned char c : in) {
        val = (val << 8) | c;
        bits += 8;
        while (bits >= 0) {
            out.push_back(abc[(val >> bits) & 0x3F]);
            bits -= 6;
        }
    }
    if (bits > -6) out.push_back(abc[((val << 8) >> (bits + 8)) & 0x3F]);
    return out;
}

TEST_F(SecretLeakTest, NoSecretReachesALogOrAFileOutsideTheHome) {
    std::vector<std::string> secrets = {kPassword, kWrongPassword};

    // A request saved before the login: its password and token are dropped.
    twtest::CgiResponse r = Entry(std::string("folder=inbox&PASSWD=") + kPassword + "&TOKEN=76543210987", "");
    EXPECT_NE(r.status, 0);
    secrets.push_back("76543210987");

    // CGI logins: wrong, then right.
    r = Login(std::string("USERID=") + kUser + "&PASSWD=" + kWrongPassword);
    r = Login(std::string("USERID=") + kUser + "&PASSWD=" + kPassword);
    std::string cookie;
    for (const std::string &c : r.Headers("Set-Cookie"))
        if (c.rfind("key=", 0) == 0) cookie = c;
    ASSERT_FALSE(cookie.empty()) << r.output;
    const std::string key = cookie.substr(4, cookie.find(';') - 4);
    // The whole key, and its random head alone.
    secrets.push_back(key);
    secrets.push_back(key.substr(0, key.find('.')));

    // Session checks with the key and with a wrong key of the same form.
    EXPECT_EQ(Entry("", key).status, 0);
    std::string wrong = key;
    wrong[2] = wrong[2] == 'A' ? 'B' : 'A';  // in the random head
    EXPECT_NE(Entry("", wrong).status, 0);
    secrets.push_back(wrong.substr(0, wrong.find('.')));

    // A URL-key login.
    char id[16] = "";
    ASSERT_EQ(SaveXimkey(id, key.c_str(), ""), 0);
    EXPECT_EQ(Entry(std::string("ximkey=") + id, "").status, 0);
    secrets.push_back(id);

    // Daemon checks through the front door: right and wrong password.
    int type = 2;
    MPAM_RESULT result;
    MAUTH_AccessChk(kUser, kPassword, &type, &result);
    type = 2;
    MAUTH_AccessChk(kUser, kWrongPassword, &type, &result);

    // One-time tokens: the right one and a wrong one.
    char token[MTKN_TOKEN_LEN + 1];
    ASSERT_EQ(MTKN_Gen(kUser, "device-1", token, sizeof token), 0);
    ASSERT_EQ(MTKN_Save(kUser, token), 0);
    EXPECT_EQ(MTKN_KeyChk(kUser, token, "device-1"), 0);
    EXPECT_NE(MTKN_KeyChk(kUser, "00000000000", "device-1"), 0);
    secrets.push_back(token);

    // Something was logged: the search below is not of empty files.
    EXPECT_NE(ErrorLog().find("[AUTH]"), std::string::npos);

    std::vector<std::string> forms;
    for (const std::string &s : secrets) {
        forms.push_back(s);
        char *escaped = MCGI_URIEscapeStr(s.c_str());
        forms.push_back(escaped);
        free(escaped);
        forms.push_back(Base64(s));
    }
    for (const std::string &file : FilesToSearch()) {
        const std::string text = twtest::ReadFile(file);
        for (const std::string &f : forms) EXPECT_EQ(text.find(f), std::string::npos) << f << " in " << file;
    }

    // The URL-key store: its names are keys, so only the owner may list it.
    struct stat st;
    ASSERT_EQ(stat(root.path("sessions").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    DIR *d = opendir(root.path("sessions").c_str());
    ASSERT_NE(d, nullptr);
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        ASSERT_EQ(stat(root.path(std::string("sessions/") + e->d_name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << e->d_name;
    }
    closedir(d);
}

}  // namespace
