// Identity records of the built-in data sources, and how a module reads
// the record its chain line hands it. A built-in data source registers the
// record it makes with the handle (module data), so a module knows what it
// reads; any other record is the caller's two-field record (user ID,
// password) set with MAUTH_IdentInfoSet for a line with the data source
// "NONE". A module never reads a field that the record does not have.
#pragma once

#include "tarnwick_mpam.h"

namespace tw::modules {

enum class IdentKind {
    kCaller,    // user ID, password (MAUTH_IdentInfoSet)
    kPassword,  // user ID, password (pdm_passwd, pdm_passwd_ml)
    kSession,   // cookie header of the environment, of the request, URL key (pdm_session)
    kToken,     // user ID, password, token (pdm_token)
};

// A data source's create: a new record of kind with up to three fields
// (in the order above), registered with the handle and stored in *ident.
// PAM_SUCCESS, or PAM_BUF_ERR when memory runs out (*ident then null).
int CreateIdent(MPAM_HANDLE *handle, void **ident, IdentKind kind, const char *a, const char *b,
                const char *c = nullptr);
// A data source's clear: frees the record when it is the one registered.
int ClearIdent(MPAM_HANDLE *handle, void *ident);

// What a module reads: the fields of the handle's record by name, null
// where the record has no such field or holds nothing.
struct Ident {
    IdentKind kind;
    const char *user;
    const char *password;
    const char *token;
    const char *env_cookie;
    const char *cgi_cookie;
    const char *url_key;
};
// False when the handle holds no identity record.
bool ReadIdent(MPAM_HANDLE *handle, Ident *out);

// True when the chain line's first option starts with prefix.
bool FirstOptionIs(int argc, const char **argv, const char *prefix);

}  // namespace tw::modules
