// libFuzzer target: request decoding (query string, url-encoded and
// multipart bodies) and saved requests (jobs).
//
// Oracles:
// - a query string or url-encoded body decodes to exactly what an
//   independent decoder of this file reads ("&"-separated pairs, "+" a
//   space, "%XX" escapes; one broken escape empties the whole request;
//   empty names and CGI environment names are dropped);
// - every value of a multipart body is a piece of the body, and the set
//   written again as a multipart body with a fresh boundary decodes to the
//   same set;
// - whatever was decoded, saved as a job and resumed by the same browser,
//   comes back equal but for "PASSWD", "TOKEN" and "CaptAns", which the job
//   file never holds;
// - an arbitrary job file is either resumed or refused, and is gone after.
//
// Input: byte 0 the form (0 query, 1 url-encoded body, 2 multipart body, 3
// a job file); for multipart, the text up to the first line feed is the
// boundary parameter and the rest the body.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

#include "cgi/cgi_request.h"
#include "foundation/storage_layout.h"
#include "tarnwick_cgi.h"
#include "tarnwick_foundation.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

using tw::cgi::Var;
using VarSet = std::deque<Var>;

constexpr char kBinding[] = "FuzzBindingFuzzBindingFuzzBindin";  // 32 letters
constexpr char kJobId[] = "FuzzJobFuzzJobFuzzJob123";            // 24 letters and digits

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool RefDecode(std::string_view in, std::string &out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '+') {
            out += ' ';
        } else if (in[i] != '%') {
            out += in[i];
        } else if (i + 2 < in.size() && Hex(in[i + 1]) >= 0 && Hex(in[i + 2]) >= 0) {
            out += static_cast<char>(Hex(in[i + 1]) * 16 + Hex(in[i + 2]));
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

VarSet RefUrlEncoded(std::string_view text) {
    VarSet vars;
    size_t start = 0;
    while (start <= text.size()) {
        size_t amp = text.find('&', start);
        if (amp == std::string_view::npos) amp = text.size();
        std::string_view pair = text.substr(start, amp - start);
        start = amp + 1;
        if (pair.empty()) continue;
        size_t eq = pair.find('=');
        Var v;
        if (!RefDecode(pair.substr(0, eq), v.name)) return {};
        if (eq != std::string_view::npos && !RefDecode(pair.substr(eq + 1), v.value)) return {};
        if (!v.name.empty() && !tw::cgi::IsEnvName(v.name)) vars.push_back(std::move(v));
    }
    return vars;
}

bool Same(const VarSet &a, const VarSet &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].value != b[i].value) return false;
    return true;
}

// Standard input holds body; the environment describes the request.
void SetRequest(const char *query, const char *content_type, const std::string &body) {
    static int fd = -1;
    if (fd < 0) {
        fd = memfd_create("fuzz-body", 0);
        FUZZ_CHECK(fd >= 0);
    }
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    FUZZ_CHECK(pwrite(fd, body.data(), body.size(), 0) == static_cast<ssize_t>(body.size()));
    FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0 && dup2(fd, STDIN_FILENO) == STDIN_FILENO);
    if (query) setenv("QUERY_STRING", query, 1);
    else unsetenv("QUERY_STRING");
    if (content_type) {
        setenv("REQUEST_METHOD", "POST", 1);
        setenv("CONTENT_TYPE", content_type, 1);
        setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
    } else {
        setenv("REQUEST_METHOD", "GET", 1);
        unsetenv("CONTENT_TYPE");
        unsetenv("CONTENT_LENGTH");
    }
    MCGI_VarReset();
}

// The set as a multipart body whose boundary occurs in no value; false
// when a name cannot be written in a part header.
bool Multipart(const VarSet &vars, std::string &boundary, std::string &body) {
    boundary = "fz";
    for (int n = 0;; ++n) {
        bool clash = false;
        for (const Var &v : vars) clash = clash || v.value.find(boundary) != std::string::npos;
        if (!clash) break;
        boundary = "fz" + std::to_string(n);
    }
    body.clear();
    for (const Var &v : vars) {
        if (v.name.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return false;
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"";
        for (char c : v.name) {
            if (c == '"' || c == '\\') body += '\\';
            body += c;
        }
        body += "\"\r\n\r\n" + v.value + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return true;
}

std::string JobPath(const char *id) { return fuzz::Root().path(std::string(tw::layout::kJobDir) + "/" + id); }

bool IsSecret(const std::string &name) { return name == "PASSWD" || name == "TOKEN" || name == "CaptAns"; }

// Saves the current set as a job and resumes it as the same browser.
void JobRoundTrip() {
    VarSet before = tw::cgi::RequestSet();
    const char *saved = MCGI_VarSaveFile(0);
    FUZZ_CHECK(saved != nullptr);
    const std::string id = saved;
    const std::string file = twtest::ReadFile(JobPath(id.c_str()));
    for (const char *secret : {"\nPASSWD=", "\nTOKEN=", "\nCaptAns="}) FUZZ_CHECK(file.find(secret) == std::string::npos);
    FUZZ_CHECK(MCGI_JobResume(id.c_str(), "") == 0);
    FUZZ_CHECK(!twtest::Exists(JobPath(id.c_str())));
    VarSet expected;
    for (Var &v : before)
        if (!IsSecret(v.name)) expected.push_back(std::move(v));
    FUZZ_CHECK(Same(tw::cgi::RequestSet(), expected));
}

void Setup() {
    fuzz::Root();
    setenv("HTTP_COOKIE", (std::string(MCGI_JOB_COOKIE) + "=" + kBinding).c_str(), 1);
    session.user_addr[0] = '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    if (size < 1) return 0;
    const int form = data[0] % 4;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);

    if (form == 3) {
        twtest::MakeDirs(fuzz::Root().path(tw::layout::kJobDir));
        twtest::WriteFile(JobPath(kJobId), text, 0600);
        SetRequest(nullptr, nullptr, "");
        const int rc = MCGI_JobResume(kJobId, "");
        FUZZ_CHECK(rc == 0 || rc == -1);
        FUZZ_CHECK(!twtest::Exists(JobPath(kJobId)));
        if (rc == 0) {
            FUZZ_CHECK(text.find(std::string("\nbind=") + kBinding + "\n") != std::string::npos);
            for (const Var &v : tw::cgi::RequestSet())
                FUZZ_CHECK(!v.name.empty() && !IsSecret(v.name) && !tw::cgi::IsEnvName(v.name));
        }
        return 0;
    }
    if (text.find('\0') != std::string::npos && form == 0) return 0;  // no environment value holds a NUL

    if (form == 0 || form == 1) {
        if (form == 0) SetRequest(text.c_str(), nullptr, "");
        else SetRequest(nullptr, "application/x-www-form-urlencoded", text);
        FUZZ_CHECK(Same(tw::cgi::RequestSet(), RefUrlEncoded(text)));
    } else {
        const size_t eol = text.find('\n');
        if (eol == std::string::npos) return 0;
        const std::string param = text.substr(0, eol);
        if (param.find('\0') != std::string::npos) return 0;
        const std::string body = text.substr(eol + 1);
        SetRequest(nullptr, ("multipart/form-data; boundary=" + param).c_str(), body);
        const VarSet got = tw::cgi::RequestSet();
        for (const Var &v : got) {
            FUZZ_CHECK(!v.name.empty() && !tw::cgi::IsEnvName(v.name));
            FUZZ_CHECK(body.find(v.value) != std::string::npos);
        }
        std::string boundary, again;
        if (Multipart(got, boundary, again)) {
            SetRequest(nullptr, ("multipart/form-data; boundary=" + boundary).c_str(), again);
            FUZZ_CHECK(Same(tw::cgi::RequestSet(), got));
        }
    }
    JobRoundTrip();
    return 0;
}
