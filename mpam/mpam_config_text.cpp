// Reading configuration text: the line reader shared by the block and
// chain-file formats (mpam_readline over a stream, mpam_readmem over a
// text), the three built-in configuration texts used when a configuration
// file is missing, the word helpers of the chain-line grammar (trim,
// next_word, dup_word, ...) and the block parser (MPAM_PSR*), which reads
// "<name>" ... "</name>" blocks with their "Program", "Module", "config",
// "LogType" and "LogFile" lines and selects blocks by program name.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <memory>
#include <strings.h>

#include "foundation/host/unique_fd.h"
#include "mpam/mpam_internal.h"

// The built-in configuration texts.

extern "C" {

// Blocks are tried in order, and the first whose Program pattern matches the program name is used,
// so the catch-all "*" block comes last. The line that opens with three spaces reads the same as
// the tab-indented ones, because the reader drops leading blanks. The space after the last closing
// tag is trimmed away at the end of the text.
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

// Same layout: the folder_status block is tried before the "*" block, which takes every other
// program name.
const char g_szCGI_SESS_PAM_CONF[] =
    "<folder_status>\n"
    "\tProgram\t=\tfolder_status\n"
    "\tModule\t=\tpam\tauth\trequisite\t1\tpam_session\tpdm_session\tNO_TOUCH\n"
    "</folder_status>\n"
    "<cgi_session>\n"
    "\tProgram\t=\t*\n"
    "\tModule\t=\tpam\tauth\trequisite\t1\tpam_session\tpdm_session\n"
    "</cgi_session> ";

// A single block whose "*" pattern matches any program name under fnmatch.
const char g_szDAEMON_LOGIN_PAM_CONF[] =
    "<daemon_login>\n"
    "\tProgram\t=\t*\n"
    "\tModule\t=\tpam\taccount\trequisite\t1\tpam_attack\tNONE\n"
    "\tModule\t=\tpam\tauth\trequisite\t2\tpam_passwd\tNONE\tNO_SET_COOKIE\n"
    "</daemon_login> ";

}  // extern "C"

// The line reader.

namespace {

// Growable line buffer; starts at 128 bytes and doubles.
class LineBuffer {
public:
    ~LineBuffer() { free(data_); }
    bool ok() const { return ok_; }
    size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    // Precondition: the buffer is not empty.
    char back() const { return data_[len_ - 1]; }
    void pop() { --len_; }
    void push(char c) {
        if (!ok_) return;
        // Grows while one byte is still free, so Take always has room for the terminator: with cap
        // 128, the 128th push (len_ 127) doubles the capacity to 256.
        if (len_ + 1 >= cap_) {
            size_t cap = cap_ ? cap_ * 2 : 128;
            char *grown = static_cast<char *>(realloc(data_, cap));
            // On failure the old data_ stays owned (the destructor frees it), and ok_ turns false
            // so every later push is ignored; ReadLogical checks ok() and reports ENOMEM.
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
        // A buffer that never grew gets one byte, so the caller receives "" rather than null.
        if (!data_) data_ = static_cast<char *>(malloc(1));
        if (!data_) return nullptr;
        data_[len_] = '\0';
        char *out = data_;
        // Ownership passes to the caller, which releases it with free; the destructor then has
        // nothing to free.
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

// '\n' is not blank, because it ends a line.
bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Reads one logical line from `next` (a callable giving the next byte or
// EOF). *len is 0 at the end and -1 when memory runs out.
template <typename Next>
char *ReadLogical(Next next, int *line, int *len) {
    if (len) *len = 0;
    LineBuffer buf;
    for (;;) {
        int c = next();
        // A '#' anywhere starts a comment, even inside quotes. The loop leaves c at '\n' or EOF,
        // so the handling below still counts the line or ends the text.
        if (c == '#') {
            do c = next();
            while (c != '\n' && c != EOF);
        }
        // A last line without a newline is still returned. If only blanks remain, the result is
        // null with *len 0, which means the end.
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
        // The counter advances for every physical line, blank, comment or continued, so *line is
        // the number of the last line consumed.
        if (c == '\n') {
            if (line) ++*line;
            buf.TrimRight();
            if (!buf.ok()) break;
            // Blank and comment-only lines yield nothing.
            if (buf.empty()) continue;
            // A trailing backslash joins the next physical line: "a\" then "  b" gives "a b",
            // since the next line's blanks collapse into one space.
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
        // Runs of blanks become one space, and leading blanks are dropped: "\tModule\t=\tpam"
        // becomes "Module = pam".
        if (IsBlank(c)) {
            if (!buf.empty() && buf.back() != ' ') buf.push(' ');
        } else {
            buf.push(static_cast<char>(c));
        }
    }
    // Only reached through a break on a failed allocation.
    if (len) *len = -1;
    errno = ENOMEM;
    return nullptr;
}

}  // namespace

extern "C" {

// A null stream reads as the end of the text. Bytes are taken with getc_unlocked, which does not
// lock the stream.
char *mpam_readline(FILE *stream, int *line, int *len) {
    if (!stream) {
        if (len) *len = 0;
        return nullptr;
    }
    return ReadLogical([stream] { return getc_unlocked(stream); }, line, len);
}

// *pos advances past each byte consumed, so repeated calls walk the text line by line. It never
// moves past the NUL, so every call after the end reports the end again.
char *mpam_readmem(const char **pos, int *line, int *len) {
    if (!pos || !*pos) {
        if (len) *len = 0;
        return nullptr;
    }
    return ReadLogical(
        [pos]() -> int {
            // The cast keeps a byte 0xFF from coming back as EOF.
            unsigned char c = static_cast<unsigned char>(**pos);
            if (c == '\0') return EOF;
            ++*pos;
            return c;
        },
        line, len);
}

}  // extern "C"

// Word helpers of the chain-line grammar.

namespace {

// End of the word at pos: a quoted word runs to its closing quote (or the
// end of the text), then like any word to the next space.
const char *WordEnd(const char *pos) {
    // An unclosed quote runs to the end of the text; text glued after a closing quote stays in the
    // word: in "a b"c d the word ends after c.
    if (*pos == '"') {
        const char *close = strchr(pos + 1, '"');
        pos = close ? close + 1 : pos + strlen(pos);
    }
    while (*pos && *pos != ' ') ++pos;
    return pos;
}

}  // namespace

extern "C" {

// Works in place and returns a pointer into the same buffer; trailing spaces are overwritten with
// NULs.
char *trim(char *text) {
    if (!text) return nullptr;
    while (*text == ' ') ++text;
    size_t len = strlen(text);
    while (len > 0 && text[len - 1] == ' ') text[--len] = '\0';
    return text;
}

// Gives the start of the following word, or the terminator when there is none: "pam auth x" gives
// "auth x".
const char *next_word(const char *pos) {
    if (!pos) return nullptr;
    while (*pos == ' ') ++pos;
    pos = WordEnd(pos);
    while (*pos == ' ') ++pos;
    return pos;
}

// A quoted word is copied without its quotes, dropping anything glued after the closing quote; an
// unquoted word is copied up to WordEnd.
char *dup_word(const char *pos) {
    if (!pos) return nullptr;
    while (*pos == ' ') ++pos;
    if (*pos == '"') {
        const char *start = pos + 1;
        const char *close = strchr(start, '"');
        return tw::DupText(close ? std::string_view(start, static_cast<size_t>(close - start)) : std::string_view(start));
    }
    return tw::DupText(std::string_view(pos, static_cast<size_t>(WordEnd(pos) - pos)));
}

// Does not skip leading spaces or honour quotes: the length runs up to the first space.
int wordlen(const char *pos) {
    if (!pos) return 0;
    const char *end = strchr(pos, ' ');
    return static_cast<int>(end ? end - pos : static_cast<ptrdiff_t>(strlen(pos)));
}

// A whole word, compared without regard to case: "Auth pam" matches "auth", but "authx" does not.
int match_word(const char *pos, const char *name) {
    if (!pos || !name) return 0;
    size_t len = static_cast<size_t>(wordlen(pos));
    return len == strlen(name) && strncasecmp(pos, name, len) == 0 ? 1 : 0;
}

// Returns a pointer into path: "a/b.so" gives "b.so", and a trailing slash gives "".
const char *just_filename(const char *path) {
    if (!path) return nullptr;
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Cuts at the last dot, in place: "x.so.1" becomes "x.so".
char *just_name(char *text) {
    if (!text) return nullptr;
    if (char *dot = strrchr(text, '.')) *dot = '\0';
    return text;
}

}  // extern "C"

// The block parser.

namespace {

using TextPtr = std::unique_ptr<char, tw::FreeDeleter>;

// Only a prefix test, so a key is matched by how the line starts; the test is case-sensitive.
bool StartsWith(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// Appends value to the block's program list, one space between lists.
void AppendPrograms(PsrBlock *block, const char *value) {
    // room counts the terminator, so the space separator is added only if there is room for it and
    // the terminator.
    size_t used = strlen(block->programs);
    size_t room = sizeof block->programs - used;
    if (used > 0 && room > 1) {
        block->programs[used++] = ' ';
        --room;
    }
    tw::CopyText(block->programs + used, room, value);
}

// Appends a chain line; false when memory runs out.
bool AppendLine(PsrBlock *block, const char *value, int line) {
    // New entries go to the tail, so the chain keeps the order of the text.
    auto *entry = static_cast<PsrConfLine *>(calloc(1, sizeof(PsrConfLine)));
    if (!entry) return false;
    // A failed copy frees the entry, so nothing half-built is linked.
    entry->text = tw::DupText(value);
    if (!entry->text) {
        free(entry);
        return false;
    }
    entry->line = line;
    PsrConfLine **tail = &block->lines;
    while (*tail) tail = &(*tail)->next;
    *tail = entry;
    return true;
}

// A keyword line ("key = value"); false when memory runs out.
bool TakeSetting(PsrBlock *block, char *text, int line) {
    // A line without '=' is ignored; the value is trimmed in place.
    char *eq = strchr(text, '=');
    if (!eq) return true;
    char *value = trim(eq + 1);
    if (StartsWith(text, "Program")) {
        // Program lines that come after the first Module line are ignored.
        if (!block->lines) AppendPrograms(block, value);
    } else if (StartsWith(text, "LogType")) {
        // LogType and LogFile take effect as soon as any block is read, whether or not that block
        // is selected later.
        MPAM_SetLogType(atoi(value));
    } else if (StartsWith(text, "LogFile")) {
        MPAM_SetLogFileName(value);
    } else if (StartsWith(text, "Module")) {
        return AppendLine(block, value, line);
    } else if (StartsWith(text, "config")) {
        // A later config line replaces an earlier one.
        tw::CopyText(block->config, sizeof block->config, value);
    }
    return true;
}

// Reads lines into `block` until it closes or an error code arises.
int ReadBlock(PsrState *state, PsrBlock *block) {
    for (;;) {
        int len = 0;
        TextPtr line(mpam_readmem(&state->pos, &state->line, &len));
        if (!line) {
            if (len < 0) return MPAM_PSR_NOMEM;
            // At the end of the text, an opened block is unclosed; otherwise there are simply no
            // more blocks.
            return block->name[0] ? MPAM_PSR_UNCLOSED : MPAM_PSR_END;
        }
        char *text = line.get();
        // The checks run in order: a closing tag with no block open, no '>', a name the tag does
        // not start with, no Program, then neither Module nor config.
        if (StartsWith(text, "</")) {
            if (!block->name[0]) return MPAM_PSR_UNOPENED;
            if (!strchr(text, '>')) return MPAM_PSR_NAME_INVALID;
            if (!StartsWith(text + 2, block->name)) return MPAM_PSR_NOT_MATCHED;
            if (!block->programs[0]) return MPAM_PSR_NO_PROGRAM;
            if (!block->lines && !block->config[0]) return MPAM_PSR_NO_MODULE;
            return MPAM_PSR_OK;
        }
        // A second opening tag before a close is an error; text after '>' is dropped, and the name
        // is trimmed.
        if (text[0] == '<') {
            if (block->name[0]) return MPAM_PSR_UNCLOSED;
            char *close = strchr(text, '>');
            if (!close) return MPAM_PSR_NAME_INVALID;
            *close = '\0';
            tw::CopyText(block->name, sizeof block->name, trim(text + 1));
            continue;
        }
        // Lines before any opening tag are still read as settings, so a LogType at the top of the
        // text applies.
        if (!TakeSetting(block, text, state->line)) return MPAM_PSR_NOMEM;
    }
}

}  // namespace

namespace mpam {

// Each space-separated word is an fnmatch pattern, and the first match wins: "ax_gateway *.mobile"
// matches "x.mobile" through its second word.
bool ProgramsMatch(const char *programs, const char *name) {
    const char *pos = programs;
    while (*pos) {
        while (*pos == ' ') ++pos;
        size_t len = strcspn(pos, " ");
        if (len == 0) break;
        char pattern[sizeof(PsrBlock::programs)];
        // Copies len characters plus the terminator, capped at the buffer size.
        tw::CopyText(pattern, len + 1 < sizeof pattern ? len + 1 : sizeof pattern, pos);
        if (fnmatch(pattern, name, 0) == 0) return true;
        pos += len;
    }
    return false;
}

}  // namespace mpam

extern "C" {

// The text is not copied, so it must outlive the state. Reading stops at its first NUL; length is
// only checked to be at least 1. Returns 0 on success.
int MPAM_PSRInit(PsrState **state, const char *text, int length) {
    if (!state) return MPAM_PSR_NULL;
    *state = nullptr;
    if (!text || length < 1) return MPAM_PSR_NULL;
    auto *st = static_cast<PsrState *>(calloc(1, sizeof(PsrState)));
    if (!st) return MPAM_PSR_NOMEM;
    st->start = text;
    st->pos = text;
    *state = st;
    return 0;
}

// The previous block is freed first, so state->block holds only until the next call; on any error
// it is null.
int MPAM_PSRNxtBlk(PsrState *state) {
    if (!state) return MPAM_PSR_NULL;
    MPAM_PSRFreeBlk(state->block);
    state->block = static_cast<PsrBlock *>(calloc(1, sizeof(PsrBlock)));
    if (!state->block) return MPAM_PSR_NOMEM;
    int rc = ReadBlock(state, state->block);
    if (rc != MPAM_PSR_OK) {
        MPAM_PSRFreeBlk(state->block);
        state->block = nullptr;
    }
    return rc;
}

// Returns 1 for an empty list and 0 otherwise.
int MPAM_PSRFreeConfLine(PsrConfLine *lines) {
    if (!lines) return 1;
    while (lines) {
        PsrConfLine *next = lines->next;
        free(lines->text);
        free(lines);
        lines = next;
    }
    return 0;
}

int MPAM_PSRFreeBlk(PsrBlock *block) {
    if (!block) return 1;
    MPAM_PSRFreeConfLine(block->lines);
    free(block);
    return 0;
}

// Frees the current block and the state, but not the text.
int MPAM_PSRClose(PsrState *state) {
    if (!state) return 1;
    MPAM_PSRFreeBlk(state->block);
    free(state);
    return 0;
}

}  // extern "C"
