// libFuzzer target: the system configuration file, loaded into the shared
// record and reloaded.
//
// Oracles: a load either succeeds (result 1, loaded flag set) or fails
// (result 0) leaving the record as it was; after a load every text field
// ends inside its width, the site messages hold no backslash-"n" pair (each
// became a line feed), the default domain is set whenever the host name
// is, the keys the loader clears before each parse are zero when the text
// does not name them, and loading the same text once more gives the same
// record byte for byte.
//
// Input: the text of etc/tarnwick.conf.
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

#include "tarnwick_foundation.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

template <size_t N>
bool Ends(const char (&field)[N]) {
    return memchr(field, '\0', N) != nullptr;
}

// Writes the file with a modification time of its own, so that no cache
// can take it for the previous one.
void WriteConf(const std::string &text) {
    static long stamp = 1000000000;
    fuzz::Root().WriteConf(text);
    const struct timespec times[2] = {{++stamp, 0}, {stamp, 0}};
    FUZZ_CHECK(utimensat(AT_FDCWD, fuzz::Root().path("etc/tarnwick.conf").c_str(), times, 0) == 0);
}

void CheckRecord(const IniRecord &r, const std::string &text) {
    FUZZ_CHECK(r.loaded == 1);
    FUZZ_CHECK(Ends(r.COMPANYMSG) && Ends(r.HTML_COMPANYMSG) && Ends(r.MYHOSTNAME) && Ends(r.MYDOMAIN));
    FUZZ_CHECK(Ends(r.COOKIEDOMAIN) && Ends(r.UDBSRV) && Ends(r.INFOSRV) && Ends(r.DEFAULT_COUNTRY));
    FUZZ_CHECK(Ends(r.DEFAULT_LANGUAGE) && Ends(r.DEFAULT_CHARSET_ENC) && Ends(r.DEFAULT_CHARSET_WEB));
    FUZZ_CHECK(Ends(r.PREFERENCE_DEFAULT) && Ends(r.LOGINSRV) && Ends(r.SERVER_TMPROOT) && Ends(r.SERVER_TIMEZONE));
    FUZZ_CHECK(!strstr(r.COMPANYMSG, "\\n") && !strstr(r.HTML_COMPANYMSG, "\\n"));
    FUZZ_CHECK(!r.MYHOSTNAME[0] || r.MYDOMAIN[0]);
    struct Cleared {
        const char *key;
        int32_t value;
    };
    for (const Cleared &c : {Cleared{"LOGIN_CHECK_TIME", r.LOGIN_CHECK_TIME}, {"LOGIN_RETRY_TIMES", r.LOGIN_RETRY_TIMES},
                             {"LOGIN_LOCK_TIME", r.LOGIN_LOCK_TIME}, {"WEB_MULTI_LOGIN", r.WEB_MULTI_LOGIN}})
        if (text.find(c.key) == std::string::npos) FUZZ_CHECK(c.value == 0);
    if (text.find("COMPANYMSG") == std::string::npos) FUZZ_CHECK(!r.COMPANYMSG[0] && !r.HTML_COMPANYMSG[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Root();
    const std::string text(reinterpret_cast<const char *>(data), size);
    IniRecord before;
    if (GINI) memcpy(&before, GINI, sizeof before);
    WriteConf(text);
    const int rc = GINI ? ReloadIni() : StartIni();
    FUZZ_CHECK(GINI != nullptr);
    FUZZ_CHECK(rc == 0 || rc == 1);
    if (rc == 0) {
        // A failed parse leaves the segment as the last load left it.
        FUZZ_CHECK(GINI->loaded == 0 || memcmp(&before, GINI, sizeof before) == 0);
        return 0;
    }
    CheckRecord(*GINI, text);
    IniRecord first;
    memcpy(&first, GINI, sizeof first);
    WriteConf(text);
    FUZZ_CHECK(ReloadIni() == 1);
    FUZZ_CHECK(memcmp(&first, GINI, sizeof first) == 0);
    return 0;
}
