// Where the administrator files, the FCL and the VDLs are: the process-wide
// settings of MAA_EnvSet with their defaults under the root (computed when
// used, so a program that changes its root sees the new one), and the log
// of the MAA and MAU calls.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "domains/admin_format.h"
#include "foundation/host/text.h"
#include "foundation/storage_layout.h"

namespace tw::domains {
namespace {

struct AdminEnv {
    char admin_file_name[TW_PATH_MAX];  // empty: the default
    char admin_file[TW_PATH_MAX];       // empty: one file per domain
    char fcl_file[TW_PATH_MAX];         // empty: the default
    char vdl_dir[TW_PATH_MAX];          // empty: the default
};

AdminEnv g_env;

bool FitPath(char (&out)[TW_PATH_MAX], int n) { return n >= 0 && n < static_cast<int>(sizeof out); }

}  // namespace

bool AdminFilePath(const char *domain, char (&out)[TW_PATH_MAX]) {
    if (g_env.admin_file[0]) return CopyText(out, g_env.admin_file);
    const char *name = g_env.admin_file_name[0] ? g_env.admin_file_name : layout::kAdminFileName;
    return domain && *domain && DomainFilePath(domain, name, out, sizeof out);
}

bool FclFilePath(char (&out)[TW_PATH_MAX]) {
    if (g_env.fcl_file[0]) return CopyText(out, g_env.fcl_file);
    return TW_Path(out, sizeof out, layout::kFclFile) >= 0;
}

bool VdlFilePath(const char *admin, char (&out)[TW_PATH_MAX]) {
    if (!admin || TW_UserIDCheck(admin) != 0) return false;
    char dir[TW_PATH_MAX];
    if (g_env.vdl_dir[0])
        CopyText(dir, g_env.vdl_dir);
    else if (TW_Path(dir, sizeof dir, layout::kVdlDir) < 0)
        return false;
    return FitPath(out, snprintf(out, sizeof out, "%s/%s", dir, admin));
}

void MaaLog(const char *fmt, ...) {
    char path[TW_PATH_MAX];
    if (TW_Path(path, sizeof path, layout::kMaaLog) < 0) return;
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    LOG_FileLine(path, "%s", text);
}

}  // namespace tw::domains

extern "C" int MAA_EnvSet(int kind, const char *value) {
    using tw::domains::g_env;
    char *slot = nullptr;
    switch (kind) {
    case MAA_ENV_ADMIN_FILE_NAME: slot = g_env.admin_file_name; break;
    case MAA_ENV_ADMIN_FILE: slot = g_env.admin_file; break;
    case MAA_ENV_FCL_FILE: slot = g_env.fcl_file; break;
    case MAA_ENV_VDL_DIR: slot = g_env.vdl_dir; break;
    default: return -2;
    }
    // A value that does not fit is refused whole: a cut path names another
    // file.
    if (!value || strlen(value) >= TW_PATH_MAX) return -2;
    tw::CopyText(slot, TW_PATH_MAX, value);
    return 0;
}
