// TW_LanguageCheck: which language codes may name a file or directory
// (message files, form directories).
#include "tarnwick_foundation.h"

extern "C" int TW_LanguageCheck(const char *language) {
    if (!language || !*language) return -1;
    int n = 0;
    for (const char *p = language; *p; ++p, ++n) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok || n >= 63) return -1;
    }
    return 0;
}
