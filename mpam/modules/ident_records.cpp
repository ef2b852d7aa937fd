// Identity records of the built-in data sources: made, registered with the
// handle, read by kind, and freed (see ident_records.h).
#include "mpam/modules/ident_records.h"

#include <cstdlib>
#include <cstring>

namespace tw::modules {

namespace {

// Module data name of the record the last built-in data source made.
constexpr char kRegistered[] = "tarnwick.builtin_ident";

// The fields come first, so the record reads as an array of text pointers
// like any identity record.
struct BuiltInIdent {
    const char *field[3];
    IdentKind kind;
};

void FreeRecord(MPAM_HANDLE *, void *data, int) { free(data); }

const BuiltInIdent *Registered(MPAM_HANDLE *handle, const void *ident) {
    const void *data = nullptr;
    if (MPAM_GetData(handle, kRegistered, &data) != 0 || !data || data != ident) return nullptr;
    return static_cast<const BuiltInIdent *>(data);
}

const char *Text(const char *s) { return (s && *s) ? s : nullptr; }

}  // namespace

int CreateIdent(MPAM_HANDLE *handle, void **ident, IdentKind kind, const char *a, const char *b, const char *c) {
    *ident = nullptr;
    auto *rec = static_cast<BuiltInIdent *>(calloc(1, sizeof(BuiltInIdent)));
    if (!rec) return PAM_BUF_ERR;
    rec->field[0] = a;
    rec->field[1] = b;
    rec->field[2] = c;
    rec->kind = kind;
    // Replacing an earlier registration frees the earlier record.
    if (MPAM_SetData(handle, kRegistered, rec, FreeRecord) != 0) {
        free(rec);
        return PAM_BUF_ERR;
    }
    *ident = rec;
    return PAM_SUCCESS;
}

int ClearIdent(MPAM_HANDLE *handle, void *ident) {
    if (ident && Registered(handle, ident)) MPAM_SetData(handle, kRegistered, nullptr, nullptr);
    return PAM_SUCCESS;
}

bool ReadIdent(MPAM_HANDLE *handle, Ident *out) {
    memset(out, 0, sizeof *out);
    void *ident = nullptr;
    if (MPAM_GetIdentInfo(handle, &ident) != 0 || !ident) return false;
    const BuiltInIdent *rec = Registered(handle, ident);
    if (!rec) {
        const auto *fields = static_cast<const char *const *>(ident);
        out->kind = IdentKind::kCaller;
        out->user = Text(fields[0]);
        out->password = Text(fields[1]);
        return true;
    }
    out->kind = rec->kind;
    if (rec->kind == IdentKind::kSession) {
        out->env_cookie = Text(rec->field[0]);
        out->cgi_cookie = Text(rec->field[1]);
        out->url_key = Text(rec->field[2]);
    } else {
        out->user = Text(rec->field[0]);
        out->password = Text(rec->field[1]);
        if (rec->kind == IdentKind::kToken) out->token = Text(rec->field[2]);
    }
    return true;
}

bool FirstOptionIs(int argc, const char **argv, const char *prefix) {
    return argc > 0 && argv && argv[0] && strncmp(argv[0], prefix, strlen(prefix)) == 0;
}

}  // namespace tw::modules
