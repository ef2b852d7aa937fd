// error_system: the page a program shows when it cannot go on, then the
// end of the process. The page is the language's system_error.dat from the
// shared file cache, with the user and the failed action put in, escaped
// for HTML: the action often names the request, so it is outside input.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tarnwick_cgi.h"
#include "tarnwick_foundation.h"
#include "tarnwick_pages.h"

namespace {

constexpr std::string_view kUserVar = "$user";
constexpr std::string_view kActionVar = "$action";

void WriteEscaped(const char *text) {
    if (text) fputs(str_convert(text, 0), stdout);
}

}  // namespace

extern "C" void error_system(const char *user, const char *action) {
    fputs("Content-Type: text/html\r\n\r\n", stdout);
    char path[TW_PATH_MAX];
    char *text = nullptr;
    int len = 0;
    bool named = session.form_dir[0] &&
                 snprintf(path, sizeof path, "%s/system_error.dat", session.form_dir) < static_cast<int>(sizeof path);
    if (!named || MSHM_FileRead(path, &text, &len, 1) != 0 || !text || len <= 0) {
        fputs("Missing System Files.\n", stdout);
        fflush(stdout);
        exit(1);
    }
    std::string_view page(text, static_cast<size_t>(len));
    size_t run = 0;
    for (size_t i = 0; i < page.size(); ++i) {
        if (page[i] != '$') continue;
        fwrite(page.data() + run, 1, i - run, stdout);
        std::string_view rest = page.substr(i);
        if (rest.substr(0, kUserVar.size()) == kUserVar) {
            WriteEscaped(user);
            i += kUserVar.size() - 1;
        } else if (rest.substr(0, kActionVar.size()) == kActionVar) {
            WriteEscaped(action);
            i += kActionVar.size() - 1;
        }
        run = i + 1;
    }
    fwrite(page.data() + run, 1, page.size() - run, stdout);
    fflush(stdout);
    exit(0);
}
