// Making a handle: from a configuration file (MPAM_Init), from a block
// text (MPAM_InitByStr, selecting the block by program name) and from a
// chain file without blocks (MPAM_NativePAMInit).
#include <cstdlib>
#include <cstring>

#include "foundation/host/file_read.h"
#include "foundation/storage_layout.h"
#include "mpam/mpam_internal.h"
#include "tarnwick_foundation.h"

namespace {

// The name used in log messages. MPAM_Init sets it to the path, and MPAM_InitByStr sets "Unknown"
// when it is still empty; it is shared by all handles.
char g_source_name[512];

// Logs the failure of a block read and gives its MPAM code.
int BlockError(int psr, const char *program, int line) {
    const char *source = mpam::SourceName();
    switch (psr) {
    case MPAM_PSR_NOMEM:
        MPAM_LogIt(MPAM_LT_SYS_ERR, "init - %s: allocate memory error", source);
        return MPAM_NO_MEMORY;
    case MPAM_PSR_NO_PROGRAM:
        MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: \"Program\" configuration not found", line);
        return MPAM_NO_PROGRAM;
    case MPAM_PSR_NO_MODULE:
        MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: \"Module\" configuration  not found", line);
        return MPAM_NO_MODULE;
    case MPAM_PSR_UNCLOSED:
        MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: block unclosed", line);
        return MPAM_BLOCK_UNCLOSED;
    case MPAM_PSR_UNOPENED:
        MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: block unopened", line);
        return MPAM_BLOCK_UNOPENED;
    case MPAM_PSR_NOT_MATCHED:
        MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: block not matched", line);
        return MPAM_BLOCK_NOT_MATCHED;
    case MPAM_PSR_NAME_INVALID:
        MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: block name invalid", line);
        return MPAM_BLOCK_NAME_INVALID;
    // Every block was read and none matched the program name.
    case MPAM_PSR_END:
        MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: end of file(%s) and program name(%s) not matched", line, source,
                   program);
        return MPAM_BLOCK_NOT_MATCHED;
    default:
        MPAM_LogIt(MPAM_LT_SYS_ERR, "init - %s: unknow error", source);
        return MPAM_PARSER_ERR;
    }
}

}  // namespace

namespace mpam {

const char *SourceName() { return g_source_name; }

void SetSourceName(const char *name) { tw::CopyText(g_source_name, sizeof g_source_name, name); }

// A non-empty config loads the chain file it names; otherwise the parsed chain lines are loaded.
// *out is set only on success.
int BuildHandle(MPAM_HANDLE **out, const char *config, const PsrConfLine *lines, const char *msg_name) {
    *out = nullptr;
    auto *handle = static_cast<MPAM_HANDLE *>(calloc(1, sizeof(MPAM_HANDLE)));
    if (handle) handle->result = static_cast<MPAM_RESULT *>(calloc(1, sizeof(MPAM_RESULT)));
    // free(nullptr) is harmless, so this covers a failure of either allocation.
    if (!handle || !handle->result) {
        free(handle);
        MPAM_LogIt(MPAM_LT_SYS_ERR, "init - %s: allocate memory error", msg_name);
        return MPAM_NO_MEMORY;
    }
    int rc = config && config[0] ? MPAM_LoadConfig(handle, config) : MPAM_LoadFromMEM(handle, lines);
    if (rc != 0) {
        // MPAM_Close releases the partly loaded handle before the error is returned.
        MPAM_Close(handle, rc);
        MPAM_LogIt(MPAM_LT_SYS_ERR, "init - %s: load config error", config && config[0] ? config : msg_name);
        return rc;
    }
    *out = handle;
    MPAM_LogIt(MPAM_LT_LOG, "init - %s: success", config && config[0] ? config : msg_name);
    return 0;
}

}  // namespace mpam

extern "C" {

int MPAM_InitByStr(MPAM_HANDLE **out, const char *text, const char *program, int length) {
    if (!out) return MPAM_INVALID_ARG;
    *out = nullptr;
    if (!text || length < 1 || !program || !*program) return MPAM_INVALID_ARG;
    // A name already set by MPAM_Init is kept.
    if (!g_source_name[0]) mpam::SetSourceName("Unknown");

    PsrState *state = nullptr;
    if (MPAM_PSRInit(&state, text, length) != 0) {
        MPAM_LogIt(MPAM_LT_SYS_ERR, "init - %s: allocate memory error", mpam::SourceName());
        return MPAM_NO_MEMORY;
    }
    int rc;
    for (;;) {
        int psr = MPAM_PSRNxtBlk(state);
        if (psr != MPAM_PSR_OK) {
            rc = BlockError(psr, program, state->line);
            break;
        }
        const PsrBlock *block = state->block;
        // Blocks that do not match are skipped; the first match builds the handle, so the order of
        // the blocks decides.
        if (!mpam::ProgramsMatch(block->programs, program)) continue;
        MPAM_LogIt(MPAM_LT_LOG, "init - %s: block \"%s\" matched", mpam::SourceName(), block->name);
        rc = mpam::BuildHandle(out, block->config, block->lines, mpam::SourceName());
        break;
    }
    // Closing the state frees the block, so BuildHandle must be done with its lines by now.
    MPAM_PSRClose(state);
    return rc;
}

int MPAM_Init(MPAM_HANDLE **out, const char *path, const char *program, int from_cache) {
    if (!out) return MPAM_INVALID_ARG;
    *out = nullptr;
    if (!path || !*path || !program || !*program) return MPAM_INVALID_ARG;
    mpam::SetSourceName(path);
    char *text = nullptr;
    int len = 0;
    // The cached text is never freed here; only the text read from the file is freed.
    if (from_cache)
        MSHM_FileRead(path, &text, &len, 0);
    else
        tw::ReadFileCapped(path, tw::layout::kConfigCap, &text, &len);
    if (!text || len <= 0) {
        if (!from_cache) free(text);
        MPAM_LogIt(MPAM_LT_SYS_ERR, "init - %s: load config error", path);
        return MPAM_CONFIG_ERR;
    }
    // len only has to be positive; parsing itself stops at the first NUL in the text.
    int rc = MPAM_InitByStr(out, text, program, len);
    if (!from_cache) free(text);
    return rc;
}

// The path is the chain file itself, with no blocks and no selection by program name.
int MPAM_NativePAMInit(MPAM_HANDLE **out, const char *path) {
    if (!out) return MPAM_INVALID_ARG;
    *out = nullptr;
    if (!path || !*path) return MPAM_INVALID_ARG;
    return mpam::BuildHandle(out, path, nullptr, path);
}

}  // extern "C"
