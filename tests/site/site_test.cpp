// The web pages as a browser meets them: each program of tools/cgi runs as
// a CGI process in a root laid out by `tarnwick init` and
// scripts/site-install. Covered: login with the right and a wrong password
// (HttpOnly cookie, error text) and the login page for a request without a
// session; the mailbox in every order, page by page; the unread mark that
// opening clears; escaping of hostile senders, subjects and texts; move and
// delete refused without the right crumb and carried out with it; the
// preferences form; logout ending the session; a second install changing
// nothing.
#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "cgi_harness.h"
#include "tarnwick_mailstore.h"
#include "tarnwick_web.h"
#include "tw_test.h"

namespace {

constexpr char kUser[] = "alice@example.com";
constexpr char kPassword[] = "correct horse";

// Each test gets a root with one user, alice, and the installed site. The key and job_bind fields
// carry cookies between requests, the way a browser would.
class Site : public twtest::RootTest {
protected:
    void SetUp() override {
        // The order matters. `user add` needs the root that init lays out, and the install writes
        // the httpd tree that Page runs its programs from.
        ASSERT_EQ(Command({"init", "--no-sync", "--domain", "example.com"}).status, 0);
        ASSERT_EQ(Command({"user", "add", "alice"}, std::string(kPassword) + "\n").status, 0);
        ASSERT_EQ(Install().status, 0);
        ASSERT_EQ(StartIni(), 0) << "the test attaches the segment that init loaded";
    }

    // The command-line tool runs through the CGI harness only to get a child process with captured
    // output. The input becomes the child's standard input, which is how `user add` reads the
    // password.
    twtest::CgiResponse Command(const std::vector<std::string> &args, const std::string &input = "") {
        twtest::CgiRequest req;
        req.body = input;
        return twtest::RunCgiProgram(req, TARNWICK_CLI, args);
    }

    twtest::CgiResponse Install() {
        // Each call runs the whole install again with the build directory and this root;
        // InstallingAgainChangesNothing relies on that.
        return twtest::RunCgiProgram({}, TARNWICK_SITE_INSTALL, {TARNWICK_BUILD_DIR, root.dir()});
    }

    // A request to page (e.g. "mailbox.cgi") as the web server passes it,
    // with the session cookie when one is known.
    twtest::CgiResponse Page(const std::string &page, twtest::CgiRequest req) {
        req.env.push_back({"REMOTE_ADDR", "192.0.2.7"});
        req.env.push_back({"HTTP_HOST", "mail.example.com"});
        req.env.push_back({"SCRIPT_NAME", "/cgi-bin/" + page});
        // Cookies go out only once Login or a test has captured them, so a fresh fixture makes
        // anonymous requests.
        if (!key.empty()) req.cookies.push_back({"key", key});
        if (!job_bind.empty()) req.cookies.push_back({"job_bind", job_bind});
        return twtest::RunCgiProgram(req, root.path("httpd/cgi-bin/" + page));
    }
    twtest::CgiResponse Get(const std::string &page, const std::string &query = "") {
        return Page(page, twtest::CgiRequest::Get(query));
    }
    twtest::CgiResponse Post(const std::string &page, const std::string &body) {
        twtest::CgiRequest req = twtest::CgiRequest::PostForm(body);
        req.content_type = "application/x-www-form-urlencoded";
        return Page(page, req);
    }

    // Logs in and keeps the session key; the login's response.
    twtest::CgiResponse Login(const std::string &password = kPassword, const std::string &more = "") {
        // The password is URL-escaped so the space in "correct horse" survives form decoding.
        // `more` is appended as it stands, so it must already be encoded, as the job_id and
        // pre_cmd fields are.
        twtest::CgiResponse r = Post("login.cgi", "USERID=alice&PASSWD=" + Escape(password) + more);
        // The value lies between "key=" and the first ';'; "key=abc; HttpOnly" gives "abc".
        // Without a key cookie the field stays unchanged, so it stays empty until a login
        // succeeds.
        for (const std::string &cookie : r.Headers("Set-Cookie"))
            if (cookie.rfind("key=", 0) == 0) key = cookie.substr(4, cookie.find(';') - 4);
        return r;
    }

    static std::string Escape(const std::string &text) {
        // The escaped copy belongs to the caller; it is copied into a string and then released
        // with free.
        char *e = MCGI_URIEscapeStr(text.c_str());
        std::string out = e;
        free(e);
        return out;
    }

    // A message delivered into folder of the user; its message ID.
    std::string Deliver(const char *folder, const std::string &from, const std::string &subject, int32_t date,
                        const std::string &text) {
        MBX_HANDLE h;
        // The message is written straight through the mailstore library, not through the pages.
        // The date given is the stored date that the date order uses, and the ID lands in the
        // 32-byte buffer.
        EXPECT_EQ(MBX_Open(&h, kUser, folder, MBX_FLAG_WRITE), 0);
        std::string msg = "From: " + from + "\nSubject: " + subject + "\n\n" + text;
        char id[32] = "";
        EXPECT_EQ(MBX_Deliver(&h, msg.data(), msg.size(), from.c_str(), subject.c_str(), 0, date, id), 0);
        MBX_Close(&h);
        return id;
    }

    // Message IDs of a folder as stored.
    std::vector<std::string> Stored(const char *folder) {
        MIDX_REC *list = nullptr;
        int n = 0;
        std::vector<std::string> ids;
        // A folder whose index cannot be loaded yields an empty list, so a missing folder counts
        // as empty.
        if (MBX_IdxLoad(kUser, folder, &list, &n) != 0) return ids;
        for (int i = 0; i < n; ++i) {
            char id[32];
            ids.push_back(MBX_MsgIDGen(&list[i], id, sizeof id));
        }
        free(list);
        return ids;
    }

    // The message IDs a mailbox page lists, in order.
    static std::vector<std::string> Listed(const std::string &page) {
        std::vector<std::string> ids;
        // Only rows whose class starts with "msg" and that carry a data-msgid count, in page
        // order. That covers both "msg" and "msg unread".
        static const std::regex row("<tr class=\"msg[^\"]*\" data-msgid=\"([^\"]+)\"");
        for (auto it = std::sregex_iterator(page.begin(), page.end(), row); it != std::sregex_iterator(); ++it)
            ids.push_back((*it)[1]);
        return ids;
    }

    static std::string Crumb(const std::string &page) {
        std::smatch m;
        // The pattern allows a leading minus, so a crumb may be negative; the crumb tests parse it
        // with stol.
        static const std::regex crumb("name=\"crumb\" value=\"(-?[0-9]+)\"");
        return std::regex_search(page, m, crumb) ? m[1].str() : "";
    }

    static bool IsLoginPage(const twtest::CgiResponse &r) {
        // The login page is told apart by its form's id. It looks the same whether it appears for
        // a missing session, a wrong password or a refused crumb.
        return r.body.find("id=\"login-form\"") != std::string::npos;
    }

    static std::string Hidden(const std::string &page, const std::string &name) {
        std::smatch m;
        // The name goes into the pattern as it stands; the names passed here are plain words.
        std::regex field("name=\"" + name + "\" value=\"([^\"]*)\"");
        return std::regex_search(page, m, field) ? m[1].str() : "";
    }

    // key is the session cookie's value, and job_bind is the cookie that the login page sets
    // beside a saved job.
    std::string key, job_bind;
};

TEST_F(Site, LoginWithRightAndWrongPassword) {
    // No session: the mailbox answers with the login page, which leads back
    // to the mailbox after login.
    twtest::CgiResponse first = Get("mailbox.cgi");
    EXPECT_TRUE(IsLoginPage(first)) << first.output;
    // Reached from the mailbox, the login page's pre_cmd is the absolute URL built from HTTP_HOST
    // and SCRIPT_NAME. Reached directly, it is the relative mailbox path, which the check below
    // shows.
    EXPECT_NE(first.body.find("name=\"pre_cmd\" value=\"http://mail.example.com/cgi-bin/mailbox.cgi\""),
              std::string::npos)
        << first.body;
    EXPECT_EQ(first.body.find("id=\"login-error\""), std::string::npos) << "a first visit is no error";
    twtest::CgiResponse direct = Get("login.cgi");
    EXPECT_TRUE(IsLoginPage(direct)) << direct.output;
    EXPECT_NE(direct.body.find("name=\"pre_cmd\" value=\"/cgi-bin/mailbox.cgi\""), std::string::npos);

    twtest::CgiResponse wrong = Login("wrong password");
    EXPECT_TRUE(IsLoginPage(wrong)) << wrong.output;
    EXPECT_NE(wrong.body.find("id=\"login-error\""), std::string::npos);
    EXPECT_NE(wrong.body.find("The user ID or password is wrong."), std::string::npos) << wrong.body;
    // key is still empty here because Login leaves it unchanged when no key cookie comes back.
    EXPECT_EQ(key, "") << "no session cookie after a wrong password";

    twtest::CgiResponse right = Login();
    ASSERT_NE(key, "") << right.output;
    std::string cookie;
    for (const std::string &c : right.Headers("Set-Cookie"))
        if (c.rfind("key=", 0) == 0) cookie = c;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
    // A plain login redirects to the inbox, whose folder "@" is escaped as %40, in date order on
    // page 1.
    EXPECT_EQ(right.Header("Location"), "mailbox.cgi?folder=%40&sort=date&page=1") << right.output;
    // The session is valid in the library itself, not only present as a cookie.
    EXPECT_EQ(MUSER_SessCheck(kUser, key.c_str(), 0), MUSER_SESS_OK);
    twtest::CgiResponse inbox = Get("mailbox.cgi");
    EXPECT_NE(inbox.body.find("id=\"folders\""), std::string::npos) << inbox.output;
}

TEST_F(Site, APageInterruptedByTheLoginIsResumedAfterIt) {
    // The request asks for the Sent folder in size order. Without a session the login page keeps
    // it as a job with an ID, a pre_cmd and a job_bind cookie.
    twtest::CgiResponse first = Get("mailbox.cgi", "folder=%40.sent&sort=size");
    ASSERT_TRUE(IsLoginPage(first)) << first.output;
    for (const std::string &c : first.Headers("Set-Cookie"))
        if (c.rfind("job_bind=", 0) == 0) job_bind = c.substr(9, c.find(';') - 9);
    const std::string job = Hidden(first.body, "job_id"), pre = Hidden(first.body, "pre_cmd");
    ASSERT_EQ(job.size(), static_cast<size_t>(MCGI_JOB_ID_LEN)) << first.body;
    ASSERT_NE(job_bind, "");

    // The job fields are posted back as the login form would post them. job_bind goes with them,
    // because Page sends every captured cookie.
    twtest::CgiResponse login = Login(kPassword, "&job_id=" + job + "&pre_cmd=" + Escape(pre));
    ASSERT_NE(key, "") << login.output;
    const std::string location = login.Header("Location");
    // The redirect starts with pre_cmd followed by "?m=", and it carries the job ID. Its query
    // part, passed to the mailbox, should restore the folder and the sort order.
    ASSERT_EQ(location.rfind(pre + "?m=", 0), 0u) << login.output;
    ASSERT_NE(location.find("&job_id=" + job), std::string::npos) << location;
    twtest::CgiResponse resumed = Get("mailbox.cgi", location.substr(location.find('?') + 1));
    EXPECT_NE(resumed.body.find("<h1 id=\"folder-title\">Sent"), std::string::npos) << resumed.body;
    EXPECT_NE(resumed.body.find("<strong>Size</strong>"), std::string::npos) << "the saved sort order";
}

TEST_F(Site, WrongPasswordsLockTheAccountOut) {
    // Three failures are enough to lock the account; after them even the right password gets no
    // session cookie.
    for (int i = 0; i < 3; ++i) Login("wrong password");
    twtest::CgiResponse r = Login();
    EXPECT_EQ(key, "");
    EXPECT_NE(r.body.find("Too many failed sign-ins"), std::string::npos) << r.body;
}

TEST_F(Site, MailboxListsEveryOrderPageByPage) {
    // Two messages a page.
    twtest::WriteFile(user_home(kUser) + std::string("/.preference"), "Displen: 2\n");
    struct Msg {
        const char *from, *subject;
        int32_t date;
        size_t size;
    } msgs[] = {
        {"carol@example.net", "Re: banana", 1000, 300}, {"alice@example.net", "apple", 5000, 100},
        {"Bob@example.net", "cherry", 3000, 500},       {"dave@example.net", "Fwd: date", 2000, 200},
        {"eve@example.net", "elder", 4000, 400},
    };
    std::vector<std::string> id;
    for (const Msg &m : msgs) {
        std::string text(m.size, 'x');
        id.push_back(Deliver("@", m.from, m.subject, m.date, text));
    }
    Login();
    ASSERT_NE(key, "");
    const std::map<std::string, std::vector<std::string>> orders = {
        {"date", {id[1], id[4], id[2], id[3], id[0]}},     // newest first
        {"size", {id[2], id[4], id[0], id[3], id[1]}},     // largest first
        {"from", {id[1], id[2], id[0], id[3], id[4]}},     // sender, ignoring case
        {"subject", {id[1], id[0], id[2], id[3], id[4]}},  // subject without Re:/Fwd:
    };
    for (const auto &[sort, expected] : orders) {
        std::vector<std::string> seen;
        // Every order is walked over all three pages, and the pages are joined so the whole
        // listing can be compared at once.
        for (int page = 1; page <= 3; ++page) {
            twtest::CgiResponse r = Get("mailbox.cgi", "sort=" + sort + "&page=" + std::to_string(page));
            std::vector<std::string> ids = Listed(r.body);
            EXPECT_EQ(ids.size(), page < 3 ? 2u : 1u) << sort << " page " << page << "\n" << r.body;
            EXPECT_NE(r.body.find("Page " + std::to_string(page) + " of 3"), std::string::npos) << sort;
            // The previous link shows only after page 1, and the next link only before the last
            // page.
            EXPECT_EQ(r.body.find("id=\"page-prev\"") != std::string::npos, page > 1) << sort << page;
            EXPECT_EQ(r.body.find("id=\"page-next\"") != std::string::npos, page < 3) << sort << page;
            seen.insert(seen.end(), ids.begin(), ids.end());
        }
        EXPECT_EQ(seen, expected) << sort;
    }
    // A page past the end shows the last one; an unknown order is by date.
    for (const char *page : {"9", "2147483647"})
        EXPECT_EQ(Listed(Get("mailbox.cgi", std::string("sort=size&page=") + page).body), std::vector<std::string>{id[1]});
    // An unknown order falls back to date order, whose first page is id1 and id4.
    EXPECT_EQ(Listed(Get("mailbox.cgi", "sort=nonsense").body), (std::vector<std::string>{id[1], id[4]}));
}

TEST_F(Site, OpeningAMessageRendersItEscapedAndClearsItsUnreadMark) {
    const std::string evil = "<script>alert(1)</script>";
    // plain has the later date, so it is listed first.
    std::string plain = Deliver("@", "ann@example.net", "Hello", 2000, "Dear Alice,\n\nSee you.\n-- \nAnn\n");
    // The hostile message puts a script in the quoted display name, the subject and the text. Its
    // text also closes a textarea, to test the reply view.
    std::string hostile = Deliver("@", "\"" + evil + "\" <eve@example.net>", "Hi " + evil, 1000,
                                  "Text with " + evil + " and <b>tags</b>.</textarea>\n");
    Login();
    twtest::CgiResponse list = Get("mailbox.cgi");
    EXPECT_EQ(Listed(list.body), (std::vector<std::string>{plain, hostile}));
    EXPECT_EQ(list.body.find(evil), std::string::npos) << list.body;
    EXPECT_NE(list.body.find("Hi &lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << list.body;
    // Every newly delivered message is listed as unread.
    EXPECT_NE(list.body.find("<tr class=\"msg unread\" data-msgid=\"" + hostile + "\""), std::string::npos);

    // The ID is escaped because it is placed in a query string.
    twtest::CgiResponse msg = Get("message.cgi", "folder=%40&id=" + Escape(hostile));
    EXPECT_NE(msg.body.find("id=\"msgbody\""), std::string::npos) << msg.output;
    EXPECT_EQ(msg.body.find(evil), std::string::npos) << msg.body;
    EXPECT_EQ(msg.body.find("<b>tags"), std::string::npos) << msg.body;
    EXPECT_NE(msg.body.find("&lt;b&gt;tags"), std::string::npos) << msg.body;
    EXPECT_NE(msg.body.find("&quot;&lt;script&gt;"), std::string::npos) << "the sender, escaped";

    list = Get("mailbox.cgi");
    // Opening the hostile message cleared only its own unread mark; plain stays unread.
    EXPECT_NE(list.body.find("<tr class=\"msg\" data-msgid=\"" + hostile + "\""), std::string::npos) << list.body;
    EXPECT_NE(list.body.find("<tr class=\"msg unread\" data-msgid=\"" + plain + "\""), std::string::npos);

    // The reply view quotes the text, escaped inside its text area; an
    // unknown or malformed ID is an error page.
    twtest::CgiResponse reply = Get("message.cgi", "folder=%40&id=" + Escape(plain) + "&reply=1");
    // The reply quotes each line with "> ", and an empty line becomes "> ".
    EXPECT_NE(reply.body.find("<textarea id=\"reply-text\" name=\"body\" readonly>\n> Dear Alice,\n> \n> See you."),
              std::string::npos)
        << reply.body;
    reply = Get("message.cgi", "folder=%40&id=" + Escape(hostile) + "&reply=1");
    EXPECT_NE(reply.body.find("> Text with &lt;script&gt;"), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find(evil), std::string::npos);
    // A single "</textarea>" shows that the one in the message text was escaped.
    EXPECT_EQ(reply.body.find("</textarea>"), reply.body.rfind("</textarea>")) << "only the page's own";
    // An unknown ID, an ID that climbs directories, and a folder that climbs directories must each
    // give the error page.
    for (const std::string &q : {std::string("folder=%40&id=1.nosuchname"), std::string("folder=%40&id=..%2F..%2Fx"),
                                 std::string("folder=..%2F..&id=") + Escape(plain)}) {
        twtest::CgiResponse r = Get("message.cgi", q);
        EXPECT_NE(r.body.find("id=\"error\""), std::string::npos) << q << "\n" << r.body;
    }
}

TEST_F(Site, MoveAndDeleteNeedTheSessionsCrumb) {
    std::string a = Deliver("@", "ann@example.net", "one", 1000, "1\n");
    std::string b = Deliver("@", "ann@example.net", "two", 2000, "2\n");
    Login();
    const std::string crumb = Crumb(Get("mailbox.cgi").body);
    ASSERT_NE(crumb, "");
    // XOR 1 flips the lowest bit, so the crumb changes by one and keeps its sign: 12345 becomes
    // 12344.
    const std::string wrong = std::to_string(std::stol(crumb) ^ 1);

    // Refused: no crumb, a wrong crumb, a GET with the right one. Nothing moves.
    for (const std::string &body : {"folder=%40&id=" + Escape(a) + "&op=move&dest=%40.trash",
                                    "crumb=" + wrong + "&folder=%40&id=" + Escape(a) + "&op=delete"}) {
        twtest::CgiResponse r = Post("action.cgi", body);
        EXPECT_TRUE(IsLoginPage(r)) << body << "\n" << r.output;
        EXPECT_NE(r.body.find("The form was out of date."), std::string::npos) << r.body;
    }
    // A GET is refused even with the right crumb; only a POST changes a folder.
    twtest::CgiResponse get = Get("action.cgi", "crumb=" + crumb + "&folder=%40&id=" + Escape(a) + "&op=delete");
    EXPECT_NE(get.body.find("id=\"error\""), std::string::npos) << get.output;
    EXPECT_EQ(Stored("@").size(), 2u);

    // With the crumb: a move into another folder, and back to the page.
    twtest::CgiResponse moved = Post("action.cgi", "crumb=" + crumb + "&folder=%40&id=" + Escape(a) +
                                                       "&op=move&dest=%40.sent&sort=size&page=1");
    EXPECT_EQ(moved.Header("Status").rfind("303", 0), 0u) << moved.output;
    EXPECT_EQ(moved.Header("Location"), "mailbox.cgi?folder=%40&sort=size&page=1");
    EXPECT_EQ(Stored("@"), std::vector<std::string>{b});
    EXPECT_EQ(Stored("@.sent").size(), 1u);
    // A destination that is not one of the user's folders is refused.
    twtest::CgiResponse bad =
        Post("action.cgi", "crumb=" + crumb + "&folder=%40&id=" + Escape(b) + "&op=move&dest=..%2F..%2Fetc");
    EXPECT_NE(bad.body.find("There is no such folder."), std::string::npos) << bad.output;

    // Delete moves into the trash; deleting there removes for good.
    Post("action.cgi", "crumb=" + crumb + "&folder=%40&id=" + Escape(b) + "&op=delete");
    EXPECT_TRUE(Stored("@").empty());
    std::vector<std::string> trash = Stored("@.trash");
    ASSERT_EQ(trash.size(), 1u);
    Post("action.cgi", "crumb=" + crumb + "&folder=%40.trash&id=" + Escape(trash[0]) + "&op=delete");
    EXPECT_TRUE(Stored("@.trash").empty());
}

TEST_F(Site, PreferencesAreSavedWithTheCrumb) {
    Login();
    twtest::CgiResponse form = Get("prefs.cgi");
    const std::string crumb = Crumb(form.body);
    ASSERT_NE(crumb, "") << form.output;
    const std::string pref_file = user_home(kUser) + std::string("/.preference");

    // Without a crumb the form is refused with the login page.
    twtest::CgiResponse refused = Post("prefs.cgi", "displen=7&reply_name=A");
    EXPECT_TRUE(IsLoginPage(refused)) << refused.output;
    // A display length of 0 is rejected with the form's error, and it never reaches the preference
    // file.
    twtest::CgiResponse out_of_range = Post("prefs.cgi", "crumb=" + crumb + "&displen=0&reply_name=A");
    EXPECT_NE(out_of_range.body.find("id=\"prefs-error\""), std::string::npos) << out_of_range.output;
    EXPECT_EQ(twtest::ReadFile(pref_file).find("Displen: 0"), std::string::npos);

    twtest::CgiResponse saved =
        Post("prefs.cgi", "crumb=" + crumb + "&displen=7&reply_name=" + Escape("Alice <A>") + "&quoted_reply=1");
    EXPECT_EQ(saved.Header("Location"), "prefs.cgi?saved=1") << saved.output;
    std::string stored = twtest::ReadFile(pref_file);
    EXPECT_NE(stored.find("Displen: 7"), std::string::npos) << stored;
    EXPECT_NE(stored.find("ReplyName: Alice <A>"), std::string::npos) << stored;
    // The running session took the change: the next page shows it.
    twtest::CgiResponse again = Get("prefs.cgi", "saved=1");
    EXPECT_NE(again.body.find("id=\"saved\""), std::string::npos);
    EXPECT_NE(again.body.find("value=\"7\""), std::string::npos) << again.body;
    EXPECT_NE(again.body.find("value=\"Alice &lt;A&gt;\""), std::string::npos) << again.body;
}

TEST_F(Site, LogoutEndsTheSession) {
    Login();
    const std::string session_key = key;
    const std::string crumb = Crumb(Get("mailbox.cgi").body);
    ASSERT_NE(crumb, "");
    // A wrong crumb leaves the session valid in the library.
    EXPECT_TRUE(IsLoginPage(Post("logout.cgi", "crumb=0"))) << "a wrong crumb does not log out";
    EXPECT_EQ(MUSER_SessCheck(kUser, session_key.c_str(), 0), MUSER_SESS_OK);

    twtest::CgiResponse out = Post("logout.cgi", "crumb=" + crumb);
    EXPECT_NE(out.body.find("id=\"signed-out\""), std::string::npos) << out.output;
    bool cleared = false;
    // The key cookie is cleared by setting it with an empty value.
    for (const std::string &c : out.Headers("Set-Cookie")) cleared |= c.rfind("key=;", 0) == 0;
    EXPECT_TRUE(cleared) << out.headers;
    EXPECT_NE(MUSER_SessCheck(kUser, session_key.c_str(), 0), MUSER_SESS_OK);
    // The old cookie no longer opens the mailbox.
    EXPECT_TRUE(IsLoginPage(Get("mailbox.cgi")));
}

TEST_F(Site, TheLoginPageOfInitPostsWhatTheLoginReads) {
    // A root laid out by init alone: its minimal login page must work too.
    twtest::RemoveTree(root.path("httpd/form/en"));
    ASSERT_EQ(Command({"init", "--no-sync", "--domain", "example.com"}).status, 0);
    twtest::CgiResponse page = Get("login.cgi");
    // These are the form's target and the fields that login.cgi reads, including the default
    // pre_cmd.
    for (const char *field : {"action=\"/cgi-bin/login.cgi\"", "name=\"USERID\"", "name=\"PASSWD\"",
                              "name=\"pre_cmd\" value=\"/cgi-bin/mailbox.cgi\""})
        EXPECT_NE(page.body.find(field), std::string::npos) << field << "\n" << page.body;
    Login();
    EXPECT_NE(key, "");
}

TEST_F(Site, InstallingAgainChangesNothing) {
    // A program, two forms and the stylesheet are compared byte for byte before and after the
    // second install.
    const std::vector<std::string> files = {"httpd/cgi-bin/mailbox.cgi", "httpd/form/en/login.dat",
                                            "httpd/form/en/mailbox.dat", "httpd/htdocs/tarnwick.css"};
    std::vector<std::string> before;
    for (const std::string &f : files) before.push_back(twtest::ReadFile(root.path(f)));
    twtest::CgiResponse again = Install();
    EXPECT_EQ(again.status, 0) << again.output;
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(twtest::ReadFile(root.path(files[i])), before[i]) << files[i];
    struct stat st;
    ASSERT_EQ(stat(root.path("httpd/cgi-bin/login.cgi").c_str(), &st), 0);
    // The reinstalled program keeps mode 0755.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // No temporary file from the install's rewrite of a form is left behind.
    EXPECT_FALSE(twtest::Exists(root.path("httpd/form/en/login.dat.site-install.tmp")));
    // The form directory is the library's: the login page comes from it.
    EXPECT_TRUE(IsLoginPage(Get("login.cgi")));
}

}  // namespace
