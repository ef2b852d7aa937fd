// The hand-over of an administration function to the host that serves it:
// MAU_FuncRedirect renders the redirect page only for a function the signed-
// in user is granted on the target host's domain, and only to a host of the
// host table, so a request cannot send an administrator's browser (with
// his grant) to a host of its choosing. MAU_CGIParamAdd adds a request
// variable given as "name=value".
#include <cstdio>
#include <cstring>

#include "domains/admin_format.h"
#include "tarnwick_cgi.h"

namespace {

constexpr char kRedirectTemplate[] = "admin2/admui_func_redirect.dat";
constexpr size_t kParamNameMax = 127;

}  // namespace

extern "C" {

int MAU_CGIParamAdd(const char *text) {
    const char *eq = text ? strchr(text, '=') : nullptr;
    if (!eq) return -1;
    size_t len = static_cast<size_t>(eq - text);
    if (len == 0 || len > kParamNameMax) return -1;
    char name[kParamNameMax + 1];
    memcpy(name, text, len);
    name[len] = '\0';
    return MCGI_VarStrAppend(name, eq + 1);
}

int MAU_FuncRedirect(const char *function_id, const char *redirect_host, const char *extra_param) {
    char domain[DOMAIN_NAME_SIZE];
    if (!function_id || !redirect_host || HostToDomain(redirect_host, domain, nullptr) != 0) return -1;
    if (MAU_PrivilegeCheckByUID(session.user_addr, domain, function_id) != 1) return -1;

    char path[TW_PATH_MAX];
    int n = snprintf(path, sizeof path, "%s/%s", session.form_dir, kRedirectTemplate);
    const OML_VAR vars[] = {
        {"$redirect_host", OML_TYPE_TEXT, "", 0}, {"$extra_param", OML_TYPE_TEXT, "", 0},
        {"$user_protocol", OML_TYPE_TEXT, "", 0}, {"$AF141", OML_TYPE_COND, nullptr, 2},
        {"$AF241", OML_TYPE_COND, nullptr, 2},    {"$AF242", OML_TYPE_COND, nullptr, 2},
        {nullptr, 0, nullptr, 0},
    };
    OML_HANDLE *h = nullptr;
    if (n < 0 || n >= static_cast<int>(sizeof path) ||
        OML_Init(path, OML_MODE_FILE | OML_MODE_HEADER, &h, vars) != 0) {
        OML_HeaderPrint(OML_HEADER_HTML);
        fputs("Missing system file\n", stdout);
        return -2;
    }
    OML_StrSet(h, "$redirect_host", redirect_host);
    OML_StrSet(h, "$extra_param", extra_param ? extra_param : "");
    OML_StrSet(h, "$user_protocol", session.proto);
    char cond[MAA_FCL_ID_SIZE + 4];
    snprintf(cond, sizeof cond, "$AF%s", function_id);
    OML_VarbAppend(h, cond, OML_TYPE_COND, 1);
    int rc = OML_Execute(h, nullptr);
    OML_Close(h);
    return rc == 0 ? 0 : -1;
}

}  // extern "C"
