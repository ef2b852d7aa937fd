// Word helpers of the chain-line grammar (trim, next_word, dup_word, ...)
// and the wiping helper the MPAM sources share.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "mpam/mpam_internal.h"

namespace mpam {

void Wipe(void *data, size_t len) {
    if (!data || len == 0) return;
    memset(data, 0xD0, len);
    // The barrier makes the stores observable, so they survive optimisation
    // even though the memory is freed right after.
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace mpam

namespace {

// End of the word at pos: a quoted word runs to its closing quote (or the
// end of the text), then like any word to the next space.
const char *WordEnd(const char *pos) {
    if (*pos == '"') {
        const char *close = strchr(pos + 1, '"');
        pos = close ? close + 1 : pos + strlen(pos);
    }
    while (*pos && *pos != ' ') ++pos;
    return pos;
}

}  // namespace

extern "C" {

char *trim(char *text) {
    if (!text) return nullptr;
    while (*text == ' ') ++text;
    size_t len = strlen(text);
    while (len > 0 && text[len - 1] == ' ') text[--len] = '\0';
    return text;
}

const char *next_word(const char *pos) {
    if (!pos) return nullptr;
    while (*pos == ' ') ++pos;
    pos = WordEnd(pos);
    while (*pos == ' ') ++pos;
    return pos;
}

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

int wordlen(const char *pos) {
    if (!pos) return 0;
    const char *end = strchr(pos, ' ');
    return static_cast<int>(end ? end - pos : static_cast<ptrdiff_t>(strlen(pos)));
}

int match_word(const char *pos, const char *name) {
    if (!pos || !name) return 0;
    size_t len = static_cast<size_t>(wordlen(pos));
    return len == strlen(name) && strncasecmp(pos, name, len) == 0 ? 1 : 0;
}

const char *just_filename(const char *path) {
    if (!path) return nullptr;
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

char *just_name(char *text) {
    if (!text) return nullptr;
    if (char *dot = strrchr(text, '.')) *dot = '\0';
    return text;
}

}  // extern "C"
