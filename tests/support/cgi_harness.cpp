// CGI test harness implementation (see cgi_harness.h). Standard input and
// output of the child are memory files, so neither side can block on a
// full pipe and the output survives the child's exit.
#include "cgi_harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child.h"
#include "tarnwick_foundation.h"

namespace twtest {
namespace {

// Every one of these names is cleared before a request is applied. That way nothing from the test
// process's environment or an earlier request reaches the program.
constexpr const char *kCgiNames[] = {
    "REQUEST_METHOD", "QUERY_STRING", "CONTENT_LENGTH", "CONTENT_TYPE", "HTTP_COOKIE", "HTTP_HOST",
    "HTTP_USER_AGENT", "HTTP_X_FORWARDED_FOR", "HTTPS", "REMOTE_ADDR", "SCRIPT_NAME", "PATH_INFO",
};

constexpr char kBoundary[] = "----twtestboundary7MA4YWxk";

// Sets the request's environment in the current (child) process.
void ApplyEnvironment(const CgiRequest &req) {
    for (const char *name : kCgiNames) unsetenv(name);
    setenv("REQUEST_METHOD", req.method.c_str(), 1);
    setenv("QUERY_STRING", req.query.c_str(), 1);
    // CONTENT_LENGTH is set only for POST. content_length, when given, replaces the body's real
    // size.
    if (strcasecmp(req.method.c_str(), "POST") == 0) {
        std::string len = req.content_length.empty() ? std::to_string(req.body.size()) : req.content_length;
        setenv("CONTENT_LENGTH", len.c_str(), 1);
        if (!req.content_type.empty()) setenv("CONTENT_TYPE", req.content_type.c_str(), 1);
    }
    if (!req.cookies.empty()) {
        std::string header;
        for (const auto &[name, value] : req.cookies) {
            // Cookies are joined with "; " into a single Cookie header, in the order given.
            if (!header.empty()) header += "; ";
            header += name + "=" + value;
        }
        setenv("HTTP_COOKIE", header.c_str(), 1);
    }
    // Extra variables are applied last, so they override anything set above.
    for (const auto &[name, value] : req.env) setenv(name.c_str(), value.c_str(), 1);
}

int MemFile(const char *name, const std::string &content) {
    int fd = memfd_create(name, 0);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    // The file is rewound so the child reads its standard input from the start.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string ReadAll(int fd) {
    std::string out;
    char buf[8192];
    off_t off = 0;
    ssize_t n;
    // pread reads from offset 0 whatever the shared file offset is, and the child's writes left
    // that offset at the end.
    while ((n = pread(fd, buf, sizeof buf, off)) > 0) {
        out.append(buf, static_cast<size_t>(n));
        off += n;
    }
    return out;
}

CgiResponse Run(const CgiRequest &req, const std::function<void()> &child) {
    CgiResponse res;
    int in = MemFile("cgi-stdin", req.body);
    int out = MemFile("cgi-stdout", {});
    if (in < 0 || out < 0) {
        ADD_FAILURE() << "cannot create the request's memory files";
        return res;
    }
    // The child sees the memory files as its standard input and output. 127 is returned only if
    // child() comes back instead of exiting.
    int status = RunInChild([&] {
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        close(in);
        close(out);
        ApplyEnvironment(req);
        child();
        return 127;
    });
    close(in);
    res.output = ReadAll(out);
    close(out);
    if (status < 0)
        ADD_FAILURE() << "fork failed";
    else
        res.status = status;
    // The split is at the first blank line, LF or CRLF, whichever comes first. For "Status:
    // 303\r\n\r\nbody", crlf is 11, so headers keep 13 characters including one "\r\n" and the
    // body starts at 15.
    size_t end = res.output.find("\n\n");
    size_t crlf = res.output.find("\r\n\r\n");
    size_t skip = 2;
    if (crlf != std::string::npos && (end == std::string::npos || crlf < end)) {
        end = crlf;
        skip = 4;
    }
    if (end != std::string::npos) {
        res.headers = res.output.substr(0, end + skip / 2);
        res.body = res.output.substr(end + skip);
    } else {
        // Without a blank line the whole output counts as body and the headers stay empty.
        res.body = res.output;
    }
    return res;
}

}  // namespace

CgiRequest CgiRequest::Get(std::string query) {
    CgiRequest r;
    r.query = std::move(query);
    return r;
}

CgiRequest CgiRequest::PostForm(std::string body, std::string query) {
    CgiRequest r;
    r.method = "POST";
    r.query = std::move(query);
    r.body = std::move(body);
    r.content_type = "application/x-www-form-urlencoded";
    return r;
}

CgiRequest CgiRequest::PostMultipart(const std::vector<std::pair<std::string, std::string>> &fields) {
    CgiRequest r;
    r.method = "POST";
    r.content_type = std::string("multipart/form-data; boundary=") + kBoundary;
    for (const auto &[name, value] : fields) {
        r.body += std::string("--") + kBoundary + "\r\n";
        r.body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
        r.body += value + "\r\n";
    }
    r.body += std::string("--") + kBoundary + "--\r\n";
    return r;
}

// A line matches when the name, compared without case, is followed directly by a colon. The value
// has its leading spaces stripped and any trailing '\r' removed, and every match is returned in
// order.
std::vector<std::string> CgiResponse::Headers(std::string_view name) const {
    std::vector<std::string> values;
    size_t pos = 0;
    while (pos < headers.size()) {
        size_t eol = headers.find('\n', pos);
        std::string line = headers.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        pos = eol == std::string::npos ? headers.size() : eol + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > name.size() && line[name.size()] == ':' &&
            strncasecmp(line.c_str(), name.data(), name.size()) == 0) {
            size_t start = line.find_first_not_of(' ', name.size() + 1);
            values.push_back(start == std::string::npos ? "" : line.substr(start));
        }
    }
    return values;
}

std::string CgiResponse::Header(std::string_view name) const {
    std::vector<std::string> v = Headers(name);
    return v.empty() ? std::string() : v.front();
}

CgiResponse RunCgi(const CgiRequest &req, const std::function<int()> &fn) {
    // The root is reloaded and the CGI variables reset inside the forked child, so fn sees this
    // request's environment. stdout is flushed because _exit skips stdio's flush.
    return Run(req, [&] {
        TW_RootReload();
        MCGI_VarReset();
        int rc = fn();
        fflush(stdout);
        _exit(rc);
    });
}

CgiResponse RunCgiProgram(const CgiRequest &req, const std::string &program, const std::vector<std::string> &args) {
    return Run(req, [&] {
        std::vector<char *> argv;
        // argv[0] is the program path. execv returns only on failure, which the child reports as
        // 127.
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    });
}

std::string Render(OML_HANDLE *h) {
    char *buf = nullptr;
    size_t len = 0;
    // The memory stream's buffer and length are valid only after fclose, so the output is copied
    // from it then.
    FILE *mem = open_memstream(&buf, &len);
    EXPECT_EQ(OML_Execute(h, mem), 0);
    fclose(mem);
    std::string out(buf, len);
    free(buf);
    return out;
}

}  // namespace twtest
