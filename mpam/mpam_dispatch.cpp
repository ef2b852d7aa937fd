// Calling modules: the single-entry dispatchers (MPAM_PAMDispatch,
// MPAM_ZELDispatch, MPAM_DSDispatch), running one chain entry with its
// data source around it, the chain walk with the control flags that
// MPAM_Authenticate, MPAM_AcctMgmt and MPAM_Verify share, MPAM_SetCred,
// the security levels the last run reached, and alias translation
// (MPAM_AliasTrans: the chain file of the block that serves a name).
#include <cstdio>
#include <cstring>

#include "mpam/mpam_internal.h"

namespace {

const char kUnknownModule[] = "unknown module";
const char kZelVerify[] = "zel_Verify";

const char *EntryPointName(const MPAM_CHAIN *entry, int sm_index) {
    return entry->type == MPAM_MT_PAM ? _pam_sm_func_name[sm_index] : kZelVerify;
}

// Calls the data source's create or clear and logs a missing entry point
// or a failure; the run goes on either way.
void CallDataSource(MPAM_HANDLE *handle, MPAM_CHAIN *entry, int op, int flags) {
    int rc = MPAM_DSDispatch(handle, entry, op, flags);
    const char *name = entry->data_source->name ? entry->data_source->name : kUnknownModule;
    if (rc == MPAM_NO_DS_API)
        MPAM_LogIt(MPAM_LT_AUTH, "%s: module API \"%s()\" not implemented.", name, _ds_func_name[op]);
    else if (rc != 0)
        MPAM_LogIt(MPAM_LT_AUTH, "%s data source: fail - %s() called while %s in progress",
                   op == MPAM_DS_CREATE_OP ? "create" : "clear", _ds_func_name[op], name);
}

// The module name for messages ("unknown module" when it has none).
const char *EntryModuleName(const MPAM_CHAIN *entry) {
    if (entry->type == MPAM_MT_PAM && entry->module) {
        const char *name = static_cast<const MPAM_PAM_MODULE *>(entry->module)->name;
        if (name) return name;
    }
    return kUnknownModule;
}

// Outcome of calling one entry (data source around the module).
struct EntryResult {
    bool skipped;  // module lacks the entry point: treat the entry as absent
    int rc;        // module result when not skipped
};

EntryResult RunEntry(MPAM_HANDLE *handle, MPAM_CHAIN *entry, int sm_index, int flags) {
    handle->current = entry;
    // The caller's identity record is what a later entry without a data
    // source must see again, whatever the data source did with the field.
    void *caller_ident = handle->ident;
    if (entry->data_source) CallDataSource(handle, entry, MPAM_DS_CREATE_OP, flags);

    EntryResult result{false, 0};
    if (entry->type == MPAM_MT_PAM) {
        result.rc = MPAM_PAMDispatch(handle, entry, sm_index, flags);
        if (result.rc == MPAM_NO_PAM_API) {
            MPAM_LogIt(MPAM_LT_AUTH, "%s: module API \"%s()\" not implemented.", EntryModuleName(entry),
                       _pam_sm_func_name[sm_index]);
            result.skipped = true;
        }
    } else if (entry->type == MPAM_MT_ZEL) {
        result.rc = MPAM_ZELDispatch(handle, entry, flags);
        result.skipped = result.rc == MPAM_NO_ZEL_API;
    } else {
        MPAM_LogIt(MPAM_LT_SYS_ERR, "authentication: invalid module type");
        result.skipped = true;
    }

    if (entry->data_source) {
        CallDataSource(handle, entry, MPAM_DS_CLEAR_OP, flags);
        handle->ident = caller_ident;
    }
    return result;
}

// One chain walk: which entries it takes and its log texts.
struct ChainWalk {
    int facility;             // MPAM_FT_AUTH, MPAM_FT_ACCOUNT, or -1 for every entry
    const char *empty_chain;  // chain without entries at all
    const char *no_entries;   // chain without entries of the facility
    const char *end_fail;
    const char *end_success;
};

// Runs the chain for authenticate, acct_mgmt or verify (control flags,
// gathered levels, early exits).
int RunChain(MPAM_HANDLE *handle, int flags, const ChainWalk &walk) {
    if (!handle) return MPAM_INVALID_ARG;
    int result = PAM_AUTH_ERR;
    uint32_t gathered[2] = {0, 0};
    bool met = false;
    // The levels reached are stored at every exit, also the empty ones.
    auto store = [&] {
        if (walk.facility != MPAM_FT_ACCOUNT) handle->auth_flags = gathered[MPAM_FT_AUTH];
        if (walk.facility != MPAM_FT_AUTH) handle->acct_flags = gathered[MPAM_FT_ACCOUNT];
    };
    if (!handle->chain) {
        store();
        MPAM_LogIt(MPAM_LT_AUTH, "%s", walk.empty_chain);
        return MPAM_EMPTY_CHAIN;
    }
    for (MPAM_CHAIN *entry = handle->chain; entry; entry = entry->next) {
        if (walk.facility >= 0 && entry->facility != walk.facility) continue;
        if (entry->facility != MPAM_FT_AUTH && entry->facility != MPAM_FT_ACCOUNT) continue;
        met = true;
        int sm = entry->facility == MPAM_FT_AUTH ? MPAM_SM_AUTHENTICATE : MPAM_SM_ACCT_MGMT;
        EntryResult r = RunEntry(handle, entry, sm, flags);
        if (r.skipped) continue;
        if (r.rc == 0) gathered[entry->facility] |= entry->level;

        if (r.rc != 0 && entry->control == MPAM_CF_REQUISITE) {
            store();
            MPAM_LogIt(MPAM_LT_AUTH,
                       "authentication: fail - terminate with requisite control flag, %s() called while %s in "
                       "progress",
                       EntryPointName(entry, sm), EntryModuleName(entry));
            return r.rc;
        }
        if (r.rc == 0 && entry->control == MPAM_CF_SUFFICIENT) {
            store();
            MPAM_LogIt(MPAM_LT_AUTH,
                       "authentication: success - terminate with sufficient control flag, %s() called while %s in "
                       "progress",
                       EntryPointName(entry, sm), EntryModuleName(entry));
            return 0;
        }
        if (r.rc == 0) result = 0;
    }
    store();
    if (!met) {
        MPAM_LogIt(MPAM_LT_AUTH, "%s", walk.no_entries);
        return MPAM_EMPTY_CHAIN;
    }
    if (result != 0) {
        MPAM_LogIt(MPAM_LT_AUTH, "%s", walk.end_fail);
        return result;
    }
    MPAM_LogIt(MPAM_LT_AUTH, "%s", walk.end_success);
    return 0;
}

}  // namespace

extern "C" {

int MPAM_PAMDispatch(MPAM_HANDLE *handle, MPAM_CHAIN *entry, int index, int flags) {
    if (!handle || !entry || !entry->module || entry->type != MPAM_MT_PAM || index < 0 || index >= MPAM_SM_COUNT)
        return MPAM_INVALID_ARG;
    auto *module = static_cast<MPAM_PAM_MODULE *>(entry->module);
    MPAM_SM_FUNC fn = module->sm[index];
    if (!fn) return MPAM_NO_PAM_API;
    int rc = fn(handle, flags, entry->argc, const_cast<const char **>(entry->argv));
    MPAM_LogIt(MPAM_LT_AUTH, "%s() called while %s in progress", _pam_sm_func_name[index], EntryModuleName(entry));
    return rc;
}

int MPAM_ZELDispatch(MPAM_HANDLE *handle, MPAM_CHAIN *entry, int /*flags*/) {
    if (!handle || !entry || !entry->module || entry->type != MPAM_MT_ZEL) return MPAM_INVALID_ARG;
    auto *module = static_cast<MPAM_ZEL_MODULE *>(entry->module);
    if (!module->verify) return MPAM_NO_ZEL_API;
    return module->verify(handle, entry->argc, const_cast<const char **>(entry->argv));
}

int MPAM_DSDispatch(MPAM_HANDLE *handle, MPAM_CHAIN *entry, int operation, int flags) {
    if (!handle || !entry || !entry->data_source || operation < 0 || operation > MPAM_DS_CLEAR_OP)
        return MPAM_INVALID_ARG;
    MPAM_DS_MODULE *ds = entry->data_source;
    const char **argv = const_cast<const char **>(entry->argv);
    int rc;
    if (operation == MPAM_DS_CREATE_OP) {
        if (!ds->create) return MPAM_NO_DS_API;
        rc = ds->create(handle, &handle->ident, flags, entry->argc, argv);
    } else {
        if (!ds->clear) return MPAM_NO_DS_API;
        rc = ds->clear(handle, handle->ident, flags, entry->argc, argv);
    }
    MPAM_LogIt(MPAM_LT_AUTH, "%s() called while %s in progress", _ds_func_name[operation],
               ds->name ? ds->name : "unknown module");
    return rc;
}

// Runs the auth entries of the chain.
int MPAM_Authenticate(MPAM_HANDLE *handle, int flags) {
    static const ChainWalk walk = {MPAM_FT_AUTH, "empty chain for authenticateion", "empty chain for authentication",
                                   "authentication: fail - terminate normally",
                                   "authentication: success - terminate normally"};
    return RunChain(handle, flags, walk);
}

// Runs the account entries of the chain.
int MPAM_AcctMgmt(MPAM_HANDLE *handle, int flags) {
    static const ChainWalk walk = {
        MPAM_FT_ACCOUNT, "empty chain for account management", "empty chain for account management",
        "account mamagement: fail - terminate normally", "account managemnet: success - terminate normally"};
    return RunChain(handle, flags, walk);
}

// One pass over every entry, auth and account alike.
int MPAM_Verify(MPAM_HANDLE *handle, int flags) {
    static const ChainWalk walk = {-1, "empty authentication chain", "empty authentication chain",
                                   "authentication: fail - terminate normally",
                                   "authentication: success - terminate normally"};
    return RunChain(handle, flags, walk);
}

// Calls setcred of the PAM-type auth entries whose level shares a bit with
// the levels that succeeded in the last authentication.
int MPAM_SetCred(MPAM_HANDLE *handle, int flags) {
    if (!handle) return MPAM_INVALID_ARG;
    bool met = false;
    for (MPAM_CHAIN *entry = handle->chain; entry; entry = entry->next) {
        if (entry->facility != MPAM_FT_AUTH) continue;
        met = true;
        if (entry->type != MPAM_MT_PAM || !(entry->level & handle->auth_flags)) continue;
        // The result is not used: credentials follow a decided run.
        RunEntry(handle, entry, MPAM_SM_SETCRED, flags);
    }
    if (!met) {
        MPAM_LogIt(MPAM_LT_AUTH, "empty chain for setcred");
        return MPAM_EMPTY_CHAIN;
    }
    return 0;
}

// Security levels reached by the last run: the OR of the levels of the auth
// and account modules that succeeded.
int MPAM_AuthSecLvl(MPAM_HANDLE *handle, uint32_t *level) {
    if (!handle || !level) return MPAM_INVALID_ARG;
    *level = handle->auth_flags;
    return 0;
}

int MPAM_AcctSecLvl(MPAM_HANDLE *handle, uint32_t *level) {
    if (!handle || !level) return MPAM_INVALID_ARG;
    *level = handle->acct_flags;
    return 0;
}

// The chain-file path ("config") of the first block that serves a name,
// with the block's chain lines listed on standard output.
char *MPAM_AliasTrans(const char *text, const char *name) {
    if (!text || !*text || !name || !*name) return nullptr;
    PsrState *state = nullptr;
    if (MPAM_PSRInit(&state, text, static_cast<int>(strlen(text))) != 0) return nullptr;
    char *result = nullptr;
    for (;;) {
        int rc = MPAM_PSRNxtBlk(state);
        if (rc == MPAM_PSR_OK) {
            const PsrBlock *block = state->block;
            if (!mpam::ProgramsMatch(block->programs, name)) continue;
            for (const PsrConfLine *line = block->lines; line; line = line->next)
                printf("Line %d:%s\n", line->line, line->text);
            result = tw::DupText(block->config);
            break;
        }
        int at = state->line;
        switch (rc) {
        case MPAM_PSR_UNCLOSED: MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: block unclosed", at); break;
        case MPAM_PSR_UNOPENED: MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: block unopened", at); break;
        case MPAM_PSR_NOT_MATCHED: MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: block not matched", at); break;
        case MPAM_PSR_NAME_INVALID: MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: block name invalid", at); break;
        case MPAM_PSR_END:
            MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: end of file(%s) and alias(%s) not matched", at, text, name);
            break;
        default: break;
        }
        break;
    }
    MPAM_PSRClose(state);
    return result;
}

}  // extern "C"
