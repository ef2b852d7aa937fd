// Shared pieces of the test modules: option lookup, a call trace kept in
// the handle's environment ("CALLS"), and a data source whose identity
// record is {user, password} made from the option "user=<name>".
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "tarnwick_mpam.h"

namespace testmod {

// Value of the option "key=value", or null.
inline const char *Option(int argc, const char **argv, const char *key) {
    size_t len = strlen(key);
    for (int i = 0; i < argc; ++i)
        if (strncmp(argv[i], key, len) == 0 && argv[i][len] == '=') return argv[i] + len + 1;
    return nullptr;
}

inline int IntOption(int argc, const char **argv, const char *key, int fallback) {
    const char *value = Option(argc, argv, key);
    return value ? atoi(value) : fallback;
}

// Appends "<tag>:<what>" to the handle's CALLS variable.
inline void Trace(MPAM_HANDLE *handle, int argc, const char **argv, const char *what) {
    const char *tag = Option(argc, argv, "tag");
    if (!tag) return;
    const char *old = pam_getenv(handle, "CALLS");
    std::string text = "CALLS=";
    if (old && *old) text += std::string(old) + ",";
    text += std::string(tag) + ":" + what;
    pam_putenv(handle, text.c_str());
}

struct Ident {
    const char *user;
    const char *password;
};

inline int DsCreate(MPAM_HANDLE *handle, void **ident, int, int argc, const char **argv) {
    Trace(handle, argc, argv, "create");
    auto *record = static_cast<Ident *>(calloc(1, sizeof(Ident)));
    if (!record) return PAM_BUF_ERR;
    const char *user = Option(argc, argv, "user");
    record->user = user ? strdup(user) : nullptr;
    *ident = record;
    return IntOption(argc, argv, "create", 0);
}

inline int DsClear(MPAM_HANDLE *handle, void *ident, int, int argc, const char **argv) {
    Trace(handle, argc, argv, "clear");
    if (auto *record = static_cast<Ident *>(ident)) {
        free(const_cast<char *>(record->user));
        free(record);
    }
    return 0;
}

}  // namespace testmod
