// Request decoding: query strings and both POST encodings, several values
// per name, the environment fallback for CGI names, refusal (empty request
// and a log line) of malformed or oversized requests, the limits on size
// and variable count, and quoting in multipart part headers.
#include <string>
#include <vector>

#include "cgi_harness.h"
#include "tw_test.h"

namespace {

using twtest::CgiRequest;
using twtest::RunCgi;

// Prints every value of the given names as "name[i]=value\n".
int DumpVars(const std::vector<std::string> &names) {
    // MCGI_VarStrGet returns null past a name's last value, which ends each inner loop, so a name
    // with no value prints nothing.
    for (const std::string &name : names)
        for (int i = 0; const char *v = MCGI_VarStrGet(name.c_str(), i); ++i) printf("%s[%d]=%s\n", name.c_str(), i, v);
    return 0;
}

struct DecodeCase {
    const char *label;
    CgiRequest req;
    std::string expected;
};

class RequestVarsTest : public twtest::RootTest {};

// Every encoding must decode to the same variables. "+" becomes a space while %2B stays a plus, a
// name without "=" gets an empty value, hex digits may be lower case, and each name keeps the
// order of its values. "x" is never sent and prints nothing.
TEST_F(RequestVarsTest, DecodesRepeatedAndEscapedValuesInEveryEncoding) {
    const std::vector<std::string> names = {"to", "subj", "empty", "a b", "x"};
    const std::string expected =
        "to[0]=ann@example.com\nto[1]=bob & co\nsubj[0]=50% off+more\nempty[0]=\na b[0]=\xe4\xb8\xad\n";
    CgiRequest multipart = CgiRequest::PostMultipart(
        {{"to", "ann@example.com"}, {"to", "bob & co"}, {"subj", "50% off+more"}, {"empty", ""}, {"a b", "\xe4\xb8\xad"}});
    // In the fourth case the second PostForm argument is the query. Its to value is listed first,
    // so query values come before body values under one name.
    const DecodeCase cases[] = {
        {"query", CgiRequest::Get("to=ann%40example.com&to=bob+%26+co&subj=50%25+off%2Bmore&empty=&a+b=%E4%B8%AD"),
         expected},
        {"url-encoded body", CgiRequest::PostForm("to=ann%40example.com&to=bob+%26+co&subj=50%25+off%2Bmore&empty&a%20b=%e4%b8%ad"),
         expected},
        {"multipart body", multipart, expected},
        {"query and body together, query first",
         CgiRequest::PostForm("to=bob+%26+co&subj=50%25+off%2Bmore&empty=&a+b=%E4%B8%AD", "to=ann%40example.com"),
         expected},
        {"stray separators", CgiRequest::Get("&&x=1&&x=2&"), "x[0]=1\nx[1]=2\n"},
    };
    for (const DecodeCase &c : cases) {
        auto res = RunCgi(c.req, [&] { return DumpVars(names); });
        EXPECT_EQ(res.status, 0) << c.label;
        EXPECT_EQ(res.output, c.expected) << c.label;
    }
}

// Inside a part, a line that only starts like the boundary is content. The CR/LF just before the
// real boundary is dropped while the inner CR/LF bytes are kept. The file is stored under its name
// parameter, not its filename.
TEST_F(RequestVarsTest, MultipartKeepsBinaryContentAndQuotedNames) {
    CgiRequest req;
    req.method = "POST";
    req.content_type = "multipart/form-data; boundary=\"b-1\"";
    req.body =
        "--b-1\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\n"
        "line1\r\n--b-not-a-boundary\r\nline3\r\n--b-1\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nok\r\n--b-1--\r\n";
    auto res = RunCgi(req, [] { return DumpVars({"file", "note"}); });
    EXPECT_EQ(res.output, "file[0]=line1\r\n--b-not-a-boundary\r\nline3\nnote[0]=ok\n");
}

// A malformed or oversized request is dropped whole, so even the well-formed keep=1 beside the bad
// part is gone, and the reason goes to the error log.
TEST_F(RequestVarsTest, RefusedRequestsAreEmptyAndLogged) {
    struct Refused {
        const char *label;
        CgiRequest req;
        const char *log_text;
    };
    CgiRequest too_long = CgiRequest::PostForm(std::string(2000, 'a'), "keep=1");
    CgiRequest short_body = CgiRequest::PostForm("keep=1", "");
    // The body "keep=1" is 6 bytes while CONTENT_LENGTH announces 50, which gives the logged "ends
    // after 6 of 50 bytes".
    short_body.content_length = "50";
    CgiRequest bad_length = CgiRequest::PostForm("keep=1");
    bad_length.content_length = "12abc";
    CgiRequest broken_multipart = CgiRequest::PostMultipart({{"keep", "1"}});
    // The body loses its last 10 bytes, and the decoder must refuse what is left as malformed
    // multipart.
    broken_multipart.body.resize(broken_multipart.body.size() - 10);
    const Refused cases[] = {
        {"bad escape in query", CgiRequest::Get("keep=1&x=%zz"), "malformed escape in the query string"},
        {"truncated escape", CgiRequest::Get("keep=1&x=%4"), "malformed escape in the query string"},
        {"bad escape in body", CgiRequest::PostForm("keep=1&x=%G0"), "malformed escape in the request body"},
        {"body above the limit", too_long, "exceeds the limit of 1024 bytes"},
        {"body shorter than announced", short_body, "ends after 6 of 50 bytes"},
        {"invalid length", bad_length, "missing or invalid CONTENT_LENGTH"},
        {"unterminated multipart", broken_multipart, "malformed multipart/form-data body"},
    };
    for (const Refused &c : cases) {
        auto res = RunCgi(c.req, [] {
            // The 1024-byte limit is set inside the callback before the first lookup, and the
            // 2000-byte body is still refused against it, so decoding happens no earlier than that
            // lookup.
            MCGI_VarLimitSet(1024);
            return MCGI_VarStrGet("keep", 0) == nullptr ? 0 : 1;
        });
        EXPECT_EQ(res.status, 0) << c.label << ": the request was not emptied";
        // The log is not cleared between cases, so each check only needs its own text to appear
        // somewhere in it.
        EXPECT_NE(twtest::ReadFile(root.path("log/error.log")).find(c.log_text), std::string::npos) << c.label;
    }
}

// "a&a&...": n variables named a.
std::string OneLetterNames(int n) {
    // For n = 3 this gives "a&a&a": n names in 2n - 1 bytes.
    std::string s;
    for (int i = 0; i < n; ++i) s += i ? "&a" : "a";
    return s;
}

TEST_F(RequestVarsTest, UrlEncodedRequestsAreBoundedInSizeAndCount) {
    // One-letter names used to turn every two bytes of a body into a
    // variable, without any login.
    struct Case {
        const char *label;
        CgiRequest req;
        const char *refusal;  // log text, or null when accepted
    };
    // Exactly MCGI_VARS_MAX names is accepted and one more is refused. The split case (5,001 in
    // the query plus 5,000 in the body) gets the request-wide message, so the count covers both
    // parts together.
    const std::string max_vars = OneLetterNames(MCGI_VARS_MAX);
    // "a=" plus mib - 2 bytes is a body of exactly mib bytes, which is accepted. With mib - 1
    // bytes it is one byte over, as the logged 1048577 against 1048576 shows.
    const size_t mib = MCGI_URLENCODED_MAX;
    const Case cases[] = {
        {"most variables, in the body", CgiRequest::PostForm(max_vars), nullptr},
        {"one variable too many, in the body", CgiRequest::PostForm(max_vars + "&a"),
         "the request holds more than 10000 variables"},
        {"one too many, in the query", CgiRequest::Get(max_vars + "&a"),
         "the query string holds more than 10000 variables"},
        {"one too many, query and body together", CgiRequest::PostForm(OneLetterNames(5001), OneLetterNames(5000)),
         "the request holds more than 10000 variables"},
        {"largest body", CgiRequest::PostForm("a=" + std::string(mib - 2, 'x')), nullptr},
        {"body one byte larger", CgiRequest::PostForm("a=" + std::string(mib - 1, 'x')),
         "request body of 1048577 bytes exceeds the limit of 1048576 bytes"},
        {"query one byte larger", CgiRequest::Get("a=" + std::string(mib - 1, 'x')),
         "query string of 1048577 bytes exceeds the limit"},
        {"multipart keeps its own larger limit", CgiRequest::PostMultipart({{"a", std::string(2 * mib, 'x')}}),
         nullptr},
    };
    for (const Case &c : cases) {
        // Status 1 means "a" was not found, that is, the request was refused.
        auto res = RunCgi(c.req, [] { return MCGI_VarStrGet("a", 0) ? 0 : 1; });
        EXPECT_EQ(res.status, c.refusal ? 1 : 0) << c.label;
        if (c.refusal) {
            EXPECT_NE(twtest::ReadFile(root.path("log/error.log")).find(c.refusal), std::string::npos) << c.label;
        }
    }
}

// ATACHMAXFILE sets the multipart limit, which the url-encoded limit does not govern. A 2,500-byte
// body fails a 2,000-byte limit, while 0 selects the default and admits twice MCGI_URLENCODED_MAX.
TEST_F(RequestVarsTest, MultipartLimitComesFromTheConfiguration) {
    struct Case {
        const char *conf;
        size_t body;
        bool accepted;
    };
    const Case cases[] = {
        {"ATACHMAXFILE=2000\n", 1500, true},
        {"ATACHMAXFILE=2000\n", 2500, false},
        {"ATACHMAXFILE=0\n", 2 * MCGI_URLENCODED_MAX, true},  // 0: the 32 MiB default
    };
    for (const Case &c : cases) {
        root.WriteConf(std::string("MYHOSTNAME=mail.example.test\n") + c.conf);
        // The value is 120 bytes shorter than the target so that, once the boundary and part
        // header are added, the whole body lands within 20 bytes of c.body, as the two assertions
        // check.
        CgiRequest req = CgiRequest::PostMultipart({{"a", std::string(c.body - 120, 'x')}});
        ASSERT_GT(req.body.size(), c.body - 20);
        ASSERT_LT(req.body.size(), c.body + 20);
        auto res = RunCgi(req, [] {
            // session_init runs inside the program so that the configuration just written is read
            // before the first lookup.
            session_init();
            return MCGI_VarStrGet("a", 0) ? 0 : 1;
        });
        EXPECT_EQ(res.status, c.accepted ? 0 : 1) << c.conf << c.body;
        // The shared memory keyed by this root is removed after each case so that the next
        // session_init does not find the previous case's segment.
        twtest::RemoveShm(root.shm_key());
    }
    // Only the 2,500-byte case is refused, and its log line names the configured 2,000-byte limit.
    EXPECT_NE(twtest::ReadFile(root.path("log/error.log")).find("exceeds the limit of 2000 bytes"),
              std::string::npos);
}

TEST_F(RequestVarsTest, LookupsByNameKeepTheOrderOfValues) {
    // 5,000 names given twice, interleaved, then values appended: the index
    // must answer each name's values in request order, appended ones last.
    std::string body;
    // Round 0 writes v0=a through v4999=a, and round 1 repeats the names with b ("ab"[round] picks
    // the letter). Each name's two values therefore lie 5,000 variables apart.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 5000; ++i) body += (body.empty() ? "" : "&") + ("v" + std::to_string(i)) + "=" + "ab"[round];
    auto res = RunCgi(CgiRequest::PostForm(body), [] {
        // An appended value goes after the request's values for an existing name and starts a new
        // name otherwise. v5000 was never sent and prints nothing.
        MCGI_VarStrAppend("v4999", "c");
        MCGI_VarStrAppend("new", "d");
        for (const char *name : {"v0", "v2500", "v4999", "new", "v5000"})
            for (int i = 0; const char *v = MCGI_VarStrGet(name, i); ++i) printf("%s[%d]=%s\n", name, i, v);
        return 0;
    });
    EXPECT_EQ(res.output,
              "v0[0]=a\nv0[1]=b\nv2500[0]=a\nv2500[1]=b\nv4999[0]=a\nv4999[1]=b\nv4999[2]=c\nnew[0]=d\n");
}

TEST_F(RequestVarsTest, MultipartPartNamesHonourQuoting) {
    // The part's name is the "name" parameter of its Content-Disposition,
    // whatever a quoted file name holds; ambiguous or broken headers refuse
    // the request.
    struct Case {
        const char *disposition;
        const char *stored;  // the names found, "refused" for an empty request
    };
    // A ";name=" inside a quoted filename is not a parameter, even after an escaped quote, and a
    // backslash escapes the next character in a quoted name. Unquoted values, spaces around "="
    // and ";", and an upper-case NAME are accepted. A part with only a filename matches none of
    // the listed names but does not refuse the request. A second name, an unterminated quote, text
    // after the closing quote or a name without "=" refuses it.
    const Case cases[] = {
        {R"(form-data; filename="x;name=evil"; name="real")", "real"},
        {R"(form-data; filename="a\";name=evil"; name="real")", "real"},
        {R"(form-data; filename="x\\"; name="real")", "real"},
        {R"(form-data; name="a\\b\"c")", "a\\b\"c"},
        {R"(form-data;name=plain ; filename = "f")", "plain"},
        {R"(form-data; NAME="upper")", "upper"},
        {R"(form-data; filename="only-a-file")", ""},
        {R"(form-data; name="real"; name="evil")", "refused"},
        {R"(form-data; name="unterminated)", "refused"},
        {R"(form-data; name="real"x)", "refused"},
        {R"(form-data; name)", "refused"},
    };
    for (const Case &c : cases) {
        CgiRequest req;
        req.method = "POST";
        req.content_type = "multipart/form-data; boundary=b";
        req.body = std::string("--b\r\nContent-Disposition: ") + c.disposition + "\r\n\r\nv\r\n--b\r\n"
                   "Content-Disposition: form-data; name=\"keep\"\r\n\r\n1\r\n--b--\r\n";
        auto res = RunCgi(req, [] {
            // A refused request lacks even the well-formed keep part, so its absence is what marks
            // refusal.
            if (!MCGI_VarStrGet("keep", 0)) return printf("refused"), 0;
            for (const char *name : {"real", "evil", "a\\b\"c", "plain", "upper", "x", "only-a-file"})
                if (MCGI_VarStrGet(name, 0)) printf("%s", name);
            return 0;
        });
        EXPECT_EQ(res.output, c.stored) << c.disposition;
    }
}

TEST_F(RequestVarsTest, EveryTruncationOfAMultipartBodyIsHandled) {
    // Each prefix of a valid body, and headers cut anywhere, must decode or
    // be refused; never read outside the body (checked under the sanitizers).
    CgiRequest full;
    full.method = "POST";
    full.content_type = "multipart/form-data; boundary=\"zz\"";
    full.body = "--zz\r\nContent-Disposition: form-data; name=\"a\\\"b\"; filename=\"f\"\r\n\r\nv\r\n"
                "--zz\r\nContent-Disposition: form-data; name=\r\n\r\nw\r\n--zz--";
    // Only the full body yields the value. Every shorter prefix yields nothing, even one that
    // holds the whole first part, and the empty name= in the full body's second part does not
    // refuse it.
    for (size_t len = 0; len <= full.body.size(); ++len) {
        CgiRequest req = full;
        req.body.resize(len);
        // The quoted name "a\"b" decodes to a"b, which is the name looked up.
        auto res = RunCgi(req, [] { return MCGI_VarStrGet("a\"b", 0) ? 1 : 0; });
        EXPECT_EQ(res.status, len == full.body.size() ? 1 : 0) << len;
    }
    // A content type with no boundary, an empty one, an unterminated quote or no "=" must yield no
    // variables from the same body.
    for (const char *type : {"multipart/form-data", "multipart/form-data; boundary=", "multipart/form-data; boundary=\"zz",
                             "multipart/form-data;boundary"}) {
        CgiRequest req = full;
        req.content_type = type;
        EXPECT_EQ(RunCgi(req, [] { return MCGI_VarStrGet("a\"b", 0) ? 1 : 0; }).status, 0) << type;
    }
}

// CGI names such as HTTP_COOKIE and REMOTE_ADDR answer from the environment even when the query
// sends them, and HTTP_COOKIE then has only one value. An ordinary name like lang still comes from
// the query.
TEST_F(RequestVarsTest, CgiNamesComeFromTheEnvironmentNotTheRequest) {
    CgiRequest req = CgiRequest::Get("HTTP_COOKIE=key%3Dforged&REMOTE_ADDR=1.2.3.4&lang=en");
    req.cookies = {{"key", "real"}};
    req.env = {{"REMOTE_ADDR", "10.0.0.9"}};
    auto res = RunCgi(req, [] {
        printf("%s|%s|%s|%s\n", MCGI_VarStrGet("HTTP_COOKIE", 0), MCGI_VarStrGet("REMOTE_ADDR", 0),
               MCGI_VarStrGet("lang", 0), MCGI_VarStrGet("HTTP_COOKIE", 1) ? "second" : "none");
        // A value the program itself appends (a cookie text restored from a
        // URL key) takes the place of the environment.
        MCGI_VarStrAppend("HTTP_COOKIE", "key=from-url");
        printf("%s\n", MCGI_VarStrGet("HTTP_COOKIE", 0));
        return 0;
    });
    EXPECT_EQ(res.output, "key=real|10.0.0.9|en|none\nkey=from-url\n");
}

// Integer lookups return the given default for "7x" (trailing text), 99999999999 (out of range), a
// missing name, and "+5", which the query decodes to " 5".
TEST_F(RequestVarsTest, IntegersAndAppendedValues) {
    auto res = RunCgi(CgiRequest::Get("crumb=-42&new_crumb=7x&big=99999999999&sp=+5&n=3"), [] {
        // MCGI_VarIntAppend stores 4 as text, which is read back as n's second value "4".
        MCGI_VarIntAppend("n", 4);
        MCGI_VarStrAppend("fresh", "v");
        const char *first = MCGI_VarStrGet("n", 0);
        MCGI_VarStrAppend("pad", std::string(100, 'p').c_str());  // earlier values stay valid
        // A null name makes MCGI_VarStrAppend return -1, the last number printed.
        printf("%d %d %d %d %d %s %s %s %d\n", MCGI_VarIntGet("crumb", 0), MCGI_VarIntGet("new_crumb", -1),
               MCGI_VarIntGet("big", -2), MCGI_VarIntGet("missing", -3), MCGI_VarIntGet("sp", -4), first,
               MCGI_VarStrGet("n", 1), MCGI_VarStrGet("fresh", 0), MCGI_VarStrAppend(nullptr, "x"));
        return 0;
    });
    EXPECT_EQ(res.output, "-42 -1 -2 -3 -4 3 4 v -1\n");
}

// Runs the echo program as its own process with the form as its body. Its exit status is the
// request's status variable, 3, and "none" was never sent so it prints nothing.
TEST_F(RequestVarsTest, ProgramRunWithBodyAndExitStatus) {
    auto res = twtest::RunCgiProgram(CgiRequest::PostForm("to=a&to=b&status=3"), CGI_ECHO_PROGRAM, {"to", "none"});
    EXPECT_EQ(res.status, 3);
    EXPECT_EQ(res.Header("Content-Type"), "text/html");
    EXPECT_EQ(res.body, "to=a\nto=b\n");
}

}  // namespace
