// CGI test harness: runs a function (in a forked child) or a program with a
// CGI request (method, query, body on standard input, cookies, extra
// environment) and captures everything it writes to standard output and
// its exit status, so that pages, headers and process-ending paths can be
// checked. The child uses the installation root of the caller's TempRoot.
// Also renders a template handle into a string.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnwick_foundation.h"

namespace twtest {

struct CgiRequest {
    std::string method = "GET";
    std::string query;         // QUERY_STRING
    std::string body;          // standard input
    std::string content_type;  // CONTENT_TYPE (POST)
    // CONTENT_LENGTH; empty means the body's size (POST only).
    std::string content_length;
    std::vector<std::pair<std::string, std::string>> cookies;  // HTTP_COOKIE
    std::vector<std::pair<std::string, std::string>> env;      // more variables

    static CgiRequest Get(std::string query);
    static CgiRequest PostForm(std::string body, std::string query = {});
    // multipart/form-data body of the given fields, with a fixed boundary.
    static CgiRequest PostMultipart(const std::vector<std::pair<std::string, std::string>> &fields);
};

struct CgiResponse {
    int status = -1;       // exit status; 128 + signal when killed
    std::string output;    // all of standard output
    std::string headers;   // up to the blank line ending the header
    std::string body;      // after it

    // Values of the header lines with this name (any case), in order.
    std::vector<std::string> Headers(std::string_view name) const;
    // The first such value, or "".
    std::string Header(std::string_view name) const;
};

// Runs fn in a forked child with the request; fn's result is the exit
// status unless fn ends the process itself (exit). Test assertions inside
// fn do not reach the test: report through the output or the status.
CgiResponse RunCgi(const CgiRequest &req, const std::function<int()> &fn);
// Runs a program with the request.
CgiResponse RunCgiProgram(const CgiRequest &req, const std::string &program,
                          const std::vector<std::string> &args = {});

// What OML_Execute writes for the handle (a failed execution is a test
// failure).
std::string Render(OML_HANDLE *h);

}  // namespace twtest
