// Request decoding: query strings and both POST encodings, several values
// per name, the environment fallback for CGI names, and refusal (empty
// request and a log line) of malformed or oversized requests.
#include <string>
#include <vector>

#include "cgi_harness.h"
#include "tw_test.h"

namespace {

using twtest::CgiRequest;
using twtest::RunCgi;

// Prints every value of the given names as "name[i]=value\n".
int DumpVars(const std::vector<std::string> &names) {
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

TEST_F(RequestVarsTest, DecodesRepeatedAndEscapedValuesInEveryEncoding) {
    const std::vector<std::string> names = {"to", "subj", "empty", "a b", "x"};
    const std::string expected =
        "to[0]=ann@example.com\nto[1]=bob & co\nsubj[0]=50% off+more\nempty[0]=\na b[0]=\xe4\xb8\xad\n";
    CgiRequest multipart = CgiRequest::PostMultipart(
        {{"to", "ann@example.com"}, {"to", "bob & co"}, {"subj", "50% off+more"}, {"empty", ""}, {"a b", "\xe4\xb8\xad"}});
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

TEST_F(RequestVarsTest, RefusedRequestsAreEmptyAndLogged) {
    struct Refused {
        const char *label;
        CgiRequest req;
        const char *log_text;
    };
    CgiRequest too_long = CgiRequest::PostForm(std::string(2000, 'a'), "keep=1");
    CgiRequest short_body = CgiRequest::PostForm("keep=1", "");
    short_body.content_length = "50";
    CgiRequest bad_length = CgiRequest::PostForm("keep=1");
    bad_length.content_length = "12abc";
    CgiRequest broken_multipart = CgiRequest::PostMultipart({{"keep", "1"}});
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
            MCGI_VarLimitSet(1024);
            return MCGI_VarStrGet("keep", 0) == nullptr ? 0 : 1;
        });
        EXPECT_EQ(res.status, 0) << c.label << ": the request was not emptied";
        EXPECT_NE(twtest::ReadFile(root.path("log/error.log")).find(c.log_text), std::string::npos) << c.label;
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
    for (size_t len = 0; len <= full.body.size(); ++len) {
        CgiRequest req = full;
        req.body.resize(len);
        auto res = RunCgi(req, [] { return MCGI_VarStrGet("a\"b", 0) ? 1 : 0; });
        EXPECT_EQ(res.status, len == full.body.size() ? 1 : 0) << len;
    }
    for (const char *type : {"multipart/form-data", "multipart/form-data; boundary=", "multipart/form-data; boundary=\"zz",
                             "multipart/form-data;boundary"}) {
        CgiRequest req = full;
        req.content_type = type;
        EXPECT_EQ(RunCgi(req, [] { return MCGI_VarStrGet("a\"b", 0) ? 1 : 0; }).status, 0) << type;
    }
}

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

TEST_F(RequestVarsTest, IntegersAndAppendedValues) {
    auto res = RunCgi(CgiRequest::Get("crumb=-42&new_crumb=7x&big=99999999999&sp=+5&n=3"), [] {
        MCGI_VarIntAppend("n", 4);
        MCGI_VarStrAppend("fresh", "v");
        const char *first = MCGI_VarStrGet("n", 0);
        MCGI_VarStrAppend("pad", std::string(100, 'p').c_str());  // earlier values stay valid
        printf("%d %d %d %d %d %s %s %s %d\n", MCGI_VarIntGet("crumb", 0), MCGI_VarIntGet("new_crumb", -1),
               MCGI_VarIntGet("big", -2), MCGI_VarIntGet("missing", -3), MCGI_VarIntGet("sp", -4), first,
               MCGI_VarStrGet("n", 1), MCGI_VarStrGet("fresh", 0), MCGI_VarStrAppend(nullptr, "x"));
        return 0;
    });
    EXPECT_EQ(res.output, "-42 -1 -2 -3 -4 3 4 v -1\n");
}

TEST_F(RequestVarsTest, ProgramRunWithBodyAndExitStatus) {
    auto res = twtest::RunCgiProgram(CgiRequest::PostForm("to=a&to=b&status=3"), CGI_ECHO_PROGRAM, {"to", "none"});
    EXPECT_EQ(res.status, 3);
    EXPECT_EQ(res.Header("Content-Type"), "text/html");
    EXPECT_EQ(res.body, "to=a\nto=b\n");
}

}  // namespace
