// Modules: the name tables, finding built-ins through the registry hook
// (mpam/builtin_registry.h), loading PAM-type, data-source and ZEL-type
// modules from shared libraries (with the ownership and permission checks
// made before any library code runs), the "SELF" data source, and freeing
// descriptors.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/host/library_check.h"
#include "foundation/host/unique_fd.h"
#include "foundation/storage_layout.h"
#include "mpam/builtin_registry.h"
#include "mpam/mpam_internal.h"
#include "tarnwick_foundation.h"

extern "C" {

const char *const mpam_mt_name[2] = {"pam", "zel"};
const char *const mpam_ft_name[2] = {"auth", "account"};
const char *const mpam_cf_name[3] = {"requisite", "sufficient", "optional"};
// Index i of this table names the symbol that fills sm[i] of an external PAM-type module, so its
// order must follow the MPAM_SM_* indexes; for example, MPAM_SetCred runs the MPAM_SM_SETCRED
// slot, which is bound from "pam_sm_setcred".
const char *const _pam_sm_func_name[MPAM_SM_COUNT] = {"pam_sm_authenticate", "pam_sm_setcred",
                                                      "pam_sm_acct_mgmt",    "pam_sm_open_session",
                                                      "pam_sm_close_session", "pam_sm_chauthtok"};
// Entry 0 binds create and entry 1 binds clear, both for data-source libraries and for the SELF
// descriptor that MPAM_LoadDMFromAM builds.
const char *const _ds_func_name[2] = {"pdm_sm_create", "pdm_sm_clear"};

}  // extern "C"

namespace {

// Walks a null-terminated pointer array and returns the first module whose name equals name
// exactly, or null when none does, so the registry must end with a null pointer.
template <typename T>
T *FindBuiltIn(T *const *registry, const char *name) {
    for (T *const *m = registry; *m; ++m)
        if (strcmp((*m)->name, name) == 0) return *m;
    return nullptr;
}

// Matches by pointer identity, not by name, so a library descriptor that shares a built-in's name
// is still treated as external and gets freed.
template <typename T>
bool IsBuiltIn(T *const *registry, const T *module) {
    for (T *const *m = registry; *m; ++m)
        if (*m == module) return true;
    return false;
}

// Checks and opens a library with immediate binding. On failure logs
// "module - %s: dlopen error (%s)" and returns null.
void *OpenLibrary(const char *path) {
    char resolved[PATH_MAX];
    // A non-null result is the reason text for the log; only the resolved path it writes is passed
    // to dlopen, never the caller's spelling.
    if (const char *reason = tw::CheckLibraryFile(path, resolved)) {
        MPAM_LogIt(MPAM_LT_SYS_ERR, "module - %s: dlopen error (%s)", path, reason);
        return nullptr;
    }
    // Immediate binding makes unresolved symbols fail here instead of at the first call into the
    // module.
    void *lib = dlopen(resolved, RTLD_NOW);
    if (!lib) {
        const char *err = dlerror();
        MPAM_LogIt(MPAM_LT_SYS_ERR, "module - %s: dlopen error (%s)", path, err ? err : "unknown");
    }
    return lib;
}

// Library path of an external module: the name itself when absolute, else
// the installation's module directory + "/" + name. False when too long.
bool LibraryPath(const char *name, char *path, size_t size) {
    if (name[0] == '/') {
        // The copy needs strlen + 1 bytes, so a name exactly size bytes long is rejected.
        if (strlen(name) >= size) return false;
        memcpy(path, name, strlen(name) + 1);
        return true;
    }
    // A relative name such as "x.so" becomes kModuleDir + "/x.so", which TW_Path places under the
    // installation root; a negative result means it did not fit.
    std::string rel = std::string(tw::layout::kModuleDir) + "/" + name;
    return TW_Path(path, size, rel.c_str()) >= 0;
}

template <typename F>
F Symbol(void *lib, const char *name) {
    // dlsym gives null for a missing symbol and the null is stored as is, so a library lacking an
    // entry point leaves that slot null.
    return reinterpret_cast<F>(dlsym(lib, name));
}

// Loads an external module library for a descriptor; fills *path (own
// copy, the descriptor's name) and *lib.
int LoadExternal(const char *name, char **path_out, void **lib_out) {
    char path[PATH_MAX];
    if (!LibraryPath(name, path, sizeof path)) {
        MPAM_LogIt(MPAM_LT_SYS_ERR, "module - %s: dlopen error (%s)", name, "path too long");
        return MPAM_DLOPEN_ERR;
    }
    void *lib = OpenLibrary(path);
    if (!lib) return MPAM_DLOPEN_ERR;
    // The descriptor's name becomes the full library path rather than the configured name, so
    // later logs and the SELF check in MPAM_LoadDMFromAM see the path.
    char *copy = tw::DupText(path);
    if (!copy) {
        // Closing the library here leaves both out-parameters untouched on every failure path.
        dlclose(lib);
        MPAM_LogIt(MPAM_LT_SYS_ERR, "module - %s: allocate memory error", name);
        return MPAM_NO_MEMORY;
    }
    *path_out = copy;
    *lib_out = lib;
    return 0;
}

// Names without a slash and without ".so" anywhere are tried in the registry first; a bare name
// the registry lacks still falls through to the module directory.
bool IsBareName(const char *name) { return !strchr(name, '/') && !strstr(name, ".so"); }

// A PAM-type or data-source module by name: a bare name of the built-in
// registry, else an external library (checked, then loaded); bind() looks up
// the entry points of a loaded library.
template <typename Module, typename Bind>
int LoadNamedModule(const char *name, Module *const *registry, Module **out, Bind bind) {
    // *out is cleared before the name is checked, so callers see null after every failure.
    if (!out) return MPAM_INVALID_ARG;
    *out = nullptr;
    if (!name || !*name) return MPAM_INVALID_ARG;
    if (IsBareName(name)) {
        if (Module *builtin = FindBuiltIn(registry, name)) {
            *out = builtin;
            return 0;
        }
    }
    // calloc leaves every entry point null until bind fills them; lib is set by LoadExternal.
    auto *module = static_cast<Module *>(calloc(1, sizeof(Module)));
    if (!module) {
        MPAM_LogIt(MPAM_LT_SYS_ERR, "module - %s: allocate memory error", name);
        return MPAM_NO_MEMORY;
    }
    char *path = nullptr;
    int rc = LoadExternal(name, &path, &module->lib);
    if (rc != 0) {
        free(module);
        return rc;
    }
    module->name = path;
    // bind runs only for external modules, because built-ins come from the registry already
    // complete.
    bind(module);
    *out = module;
    return 0;
}

}  // namespace

extern "C" {

int MPAM_LoadPAMModule(const char *name, MPAM_PAM_MODULE **out) {
    return LoadNamedModule(name, MPAM_BuiltInRegistry()->auth, out, [](MPAM_PAM_MODULE *m) {
        for (int i = 0; i < MPAM_SM_COUNT; ++i) m->sm[i] = Symbol<MPAM_SM_FUNC>(m->lib, _pam_sm_func_name[i]);
    });
}

int MPAM_LoadDSModule(const char *name, MPAM_DS_MODULE **out) {
    return LoadNamedModule(name, MPAM_BuiltInRegistry()->data, out, [](MPAM_DS_MODULE *m) {
        m->create = Symbol<MPAM_DS_CREATE_FUNC>(m->lib, _ds_func_name[0]);
        m->clear = Symbol<MPAM_DS_CLEAR_FUNC>(m->lib, _ds_func_name[1]);
    });
}

// Unlike the other two kinds, a ZEL module has no built-in form and no module directory, so only
// an absolute path is accepted.
int MPAM_LoadZELModule(const char *path, MPAM_ZEL_MODULE **out) {
    if (!out) return MPAM_INVALID_ARG;
    *out = nullptr;
    if (!path || !*path) return MPAM_INVALID_ARG;
    if (path[0] != '/') {
        // A relative path would depend on the caller's working directory.
        MPAM_LogIt(MPAM_LT_SYS_ERR, "module - %s: dlopen error (%s)", path, "path is not absolute");
        return MPAM_DLOPEN_ERR;
    }
    char resolved[PATH_MAX];
    if (const char *reason = tw::CheckLibraryFile(path, resolved)) {
        MPAM_LogIt(MPAM_LT_SYS_ERR, "module - %s: dlopen error (%s)", path, reason);
        return MPAM_DLOPEN_ERR;
    }
    void *lib = dlopen(resolved, RTLD_NOW);
    if (!lib) {
        MPAM_LogIt(MPAM_LT_SYS_ERR, "module - %s: dlopen error:", path);
        return MPAM_DLOPEN_ERR;
    }
    auto *module = static_cast<MPAM_ZEL_MODULE *>(calloc(1, sizeof(MPAM_ZEL_MODULE)));
    if (!module) {
        dlclose(lib);
        MPAM_LogIt(MPAM_LT_SYS_ERR, "module - %s: allocate memory error", path);
        return MPAM_NO_MEMORY;
    }
    module->lib = lib;
    // Only zel_Verify is bound; a library without it gets a null verify.
    module->verify = Symbol<MPAM_ZEL_FUNC>(lib, "zel_Verify");
    *out = module;
    return 0;
}

// Builds the SELF data source, a new descriptor whose create and clear come from the library the
// PAM-type or ZEL-type module already opened. Its lib stays zero from calloc, so MPAM_FreeDSModule
// frees it without closing the library the owning module still holds.
int MPAM_LoadDMFromAM(void *module, int type, MPAM_DS_MODULE **out) {
    if (!out) return MPAM_INVALID_ARG;
    *out = nullptr;
    if (!module) return MPAM_INVALID_ARG;
    void *lib = nullptr;
    const char *name = "";
    if (type == MPAM_MT_PAM) {
        auto *pm = static_cast<MPAM_PAM_MODULE *>(module);
        // A built-in auth module has no library to share, so SELF is refused for it; a name
        // containing a slash is a library path and skips the registry lookup.
        if (pm->name && !strchr(pm->name, '/') && FindBuiltIn(MPAM_BuiltInRegistry()->auth, pm->name)) {
            MPAM_LogIt(MPAM_LT_SYS_ERR,
                       "module - %s: SELF tag of data source module can not use in built-in auth module",
                       pm->name);
            return MPAM_INVALID_ARG;
        }
        lib = pm->lib;
        name = pm->name ? pm->name : "";
    } else if (type == MPAM_MT_ZEL) {
        // A ZEL module supplies no name, so its SELF descriptor keeps the empty name.
        lib = static_cast<MPAM_ZEL_MODULE *>(module)->lib;
    }
    // Any other type value leaves lib null and is rejected.
    if (!lib) return MPAM_INVALID_ARG;
    auto *ds = static_cast<MPAM_DS_MODULE *>(calloc(1, sizeof(MPAM_DS_MODULE)));
    // Both allocations are checked together; free(nullptr) does nothing when calloc itself failed.
    char *copy = ds ? tw::DupText(name) : nullptr;
    if (!copy) {
        free(ds);
        MPAM_LogIt(MPAM_LT_SYS_ERR, "module - %s: allocate memory error", name);
        return MPAM_NO_MEMORY;
    }
    ds->name = copy;
    ds->create = Symbol<MPAM_DS_CREATE_FUNC>(lib, _ds_func_name[0]);
    ds->clear = Symbol<MPAM_DS_CLEAR_FUNC>(lib, _ds_func_name[1]);
    *out = ds;
    return 0;
}

int MPAM_FreePAMModule(MPAM_PAM_MODULE *module) {
    if (!module) return MPAM_INVALID_ARG;
    // Built-in descriptors belong to the registry and are left alone, so callers can free every
    // loaded descriptor the same way.
    if (IsBuiltIn(MPAM_BuiltInRegistry()->auth, module)) return 0;
    if (module->lib) dlclose(module->lib);
    free(const_cast<char *>(module->name));
    free(module);
    return 0;
}

int MPAM_FreeDSModule(MPAM_DS_MODULE *module) {
    if (!module) return MPAM_INVALID_ARG;
    if (IsBuiltIn(MPAM_BuiltInRegistry()->data, module)) return 0;
    // A SELF descriptor has a null lib, so only its name and the descriptor itself are released.
    if (module->lib) dlclose(module->lib);
    free(const_cast<char *>(module->name));
    free(module);
    return 0;
}

int MPAM_FreeZELModule(MPAM_ZEL_MODULE *module) {
    if (!module) return MPAM_INVALID_ARG;
    if (module->lib) dlclose(module->lib);
    free(module);
    return 0;
}

}  // extern "C"
