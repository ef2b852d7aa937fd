// The line reader shared by the block and chain-file formats
// (mpam_readline over a stream, mpam_readmem over a text) and the three
// built-in configuration texts used when a configuration file is missing.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarnwick_mpam.h"

extern "C" {

const char g_szCGI_LOGIN_PAM_CONF[] =
    "<ax_cgi_login>\n"
    "\tProgram\t=\tax_gateway\n"
    "\tModule\t=\tpam\taccount\trequisite\t1\tpam_attack\tpdm_passwd\n"
    "\tModule\t=\tpam\tauth\trequisite\t2\tpam_passwd_ml\tpdm_passwd_ml\tNOSET_COOKIE\n"
    "</ax_cgi_login>\n"
    "<cgi_mobile>\n"
    "\tProgram\t=\t*.mobile\n"
    "\tModule\t=\tpam\taccount\trequisite\t1\tpam_attack\tpdm_passwd\n"
    "   Module\t=\tpam\tauth\tsufficient\t2\tpam_passwd\tpdm_passwd\tSET_COOKIE\n"
    "\tModule\t=\tpam\tauth\trequisite\t4\tpam_token\tpdm_token\tSET_COOKIE\n"
    "</cgi_mobile>\n"
    "<cgi_login>\n"
    "\tProgram\t=\t*\n"
    "\tModule\t=\tpam\taccount\trequisite\t1\tpam_attack\tpdm_passwd\n"
    "\tModule\t=\tpam\tauth\trequisite\t2\tpam_passwd\tpdm_passwd\tSET_COOKIE\n"
    "</cgi_login> ";

const char g_szCGI_SESS_PAM_CONF[] =
    "<folder_status>\n"
    "\tProgram\t=\tfolder_status\n"
    "\tModule\t=\tpam\tauth\trequisite\t1\tpam_session\tpdm_session\tNO_TOUCH\n"
    "</folder_status>\n"
    "<cgi_session>\n"
    "\tProgram\t=\t*\n"
    "\tModule\t=\tpam\tauth\trequisite\t1\tpam_session\tpdm_session\n"
    "</cgi_session> ";

const char g_szDAEMON_LOGIN_PAM_CONF[] =
    "<daemon_login>\n"
    "\tProgram\t=\t*\n"
    "\tModule\t=\tpam\taccount\trequisite\t1\tpam_attack\tNONE\n"
    "\tModule\t=\tpam\tauth\trequisite\t2\tpam_passwd\tNONE\tNO_SET_COOKIE\n"
    "</daemon_login> ";

}  // extern "C"

namespace {

// Growable line buffer; starts at 128 bytes and doubles.
class LineBuffer {
public:
    ~LineBuffer() { free(data_); }
    bool ok() const { return ok_; }
    size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    char back() const { return data_[len_ - 1]; }
    void pop() { --len_; }
    void push(char c) {
        if (!ok_) return;
        if (len_ + 1 >= cap_) {
            size_t cap = cap_ ? cap_ * 2 : 128;
            char *grown = static_cast<char *>(realloc(data_, cap));
            if (!grown) {
                ok_ = false;
                return;
            }
            data_ = grown;
            cap_ = cap;
        }
        data_[len_++] = c;
    }
    void TrimRight() {
        while (len_ > 0 && data_[len_ - 1] == ' ') --len_;
    }
    // Hands over the terminated text.
    char *Take() {
        if (!data_) data_ = static_cast<char *>(malloc(1));
        if (!data_) return nullptr;
        data_[len_] = '\0';
        char *out = data_;
        data_ = nullptr;
        len_ = cap_ = 0;
        return out;
    }

private:
    char *data_ = nullptr;
    size_t len_ = 0;
    size_t cap_ = 0;
    bool ok_ = true;
};

bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Reads one logical line from `next` (a callable giving the next byte or
// EOF). *len is 0 at the end and -1 when memory runs out.
template <typename Next>
char *ReadLogical(Next next, int *line, int *len) {
    if (len) *len = 0;
    LineBuffer buf;
    for (;;) {
        int c = next();
        if (c == '#') {
            do c = next();
            while (c != '\n' && c != EOF);
        }
        if (c == EOF) {
            buf.TrimRight();
            if (!buf.ok()) break;
            if (buf.empty()) return nullptr;
            size_t n = buf.size();
            char *out = buf.Take();
            if (!out) break;
            if (len) *len = static_cast<int>(n);
            return out;
        }
        if (c == '\n') {
            if (line) ++*line;
            buf.TrimRight();
            if (!buf.ok()) break;
            if (buf.empty()) continue;
            if (buf.back() == '\\') {
                buf.pop();
                continue;
            }
            size_t n = buf.size();
            char *out = buf.Take();
            if (!out) break;
            if (len) *len = static_cast<int>(n);
            return out;
        }
        if (IsBlank(c)) {
            if (!buf.empty() && buf.back() != ' ') buf.push(' ');
        } else {
            buf.push(static_cast<char>(c));
        }
    }
    if (len) *len = -1;
    errno = ENOMEM;
    return nullptr;
}

}  // namespace

extern "C" {

char *mpam_readline(FILE *stream, int *line, int *len) {
    if (!stream) {
        if (len) *len = 0;
        return nullptr;
    }
    return ReadLogical([stream] { return getc_unlocked(stream); }, line, len);
}

char *mpam_readmem(const char **pos, int *line, int *len) {
    if (!pos || !*pos) {
        if (len) *len = 0;
        return nullptr;
    }
    return ReadLogical(
        [pos]() -> int {
            unsigned char c = static_cast<unsigned char>(**pos);
            if (c == '\0') return EOF;
            ++*pos;
            return c;
        },
        line, len);
}

}  // extern "C"
