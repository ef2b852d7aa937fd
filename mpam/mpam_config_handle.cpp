// Configuration text to handle: parsing one chain line into a chain entry
// (MPAM_LoadChain), loading a chain file (MPAM_LoadConfig) or a block's
// lines (MPAM_LoadFromMEM) and freeing a chain (MPAM_FreeChain); making a
// handle from a configuration file (MPAM_Init), from a block text
// (MPAM_InitByStr, selecting the block by program name) or from a chain
// file without blocks (MPAM_NativePAMInit), and closing it (MPAM_Close).
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

#include "foundation/host/file_read.h"
#include "foundation/host/unique_fd.h"
#include "foundation/storage_layout.h"
#include "mpam/mpam_internal.h"
#include "tarnwick_foundation.h"

// Chain lines.

namespace {

using TextPtr = std::unique_ptr<char, tw::FreeDeleter>;

// Index of a word in a name table ignoring case, or -1.
int MatchTable(const char *word, const char *const *table, int count) {
    // Returns the position of the first match, compared case-insensitively. That index is stored
    // directly as the type, facility or control value, so the table order defines those values.
    for (int i = 0; i < count; ++i)
        if (strcasecmp(word, table[i]) == 0) return i;
    return -1;
}

// Parses a level word; false when characters follow the digits.
bool ParseLevel(const char *word, uint32_t *level) {
    // The accumulator is 64-bit and is checked after each digit. It never exceeds UINT32_MAX
    // before a multiply, so value*10 cannot wrap. For example, "4294967296" fails on its last
    // digit.
    uint64_t value = 0;
    for (const char *p = word; *p; ++p) {
        if (!isdigit(static_cast<unsigned char>(*p))) return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > UINT32_MAX) return false;
    }
    *level = static_cast<uint32_t>(value);
    return true;
}

// Any type other than PAM is freed as ZEL; MatchTable with a count of 2 only yields those two.
void FreeModule(void *module, int type) {
    if (type == MPAM_MT_PAM)
        MPAM_FreePAMModule(static_cast<MPAM_PAM_MODULE *>(module));
    else
        MPAM_FreeZELModule(static_cast<MPAM_ZEL_MODULE *>(module));
}

// Frees exactly argc strings and then the array, so a partly filled array can be freed with the
// count copied so far.
void FreeOptions(char **argv, int argc) {
    if (!argv) return;
    for (int i = argc - 1; i >= 0; --i) free(argv[i]);
    free(argv);
}

// Copies every remaining word; false when memory runs out.
bool CopyOptions(const char *pos, char ***argv_out, int *argc_out) {
    *argv_out = nullptr;
    *argc_out = 0;
    // Counts first so the array is allocated once. calloc with count+1 leaves argv[count] null.
    int count = 0;
    for (const char *p = pos; *p; p = next_word(p)) ++count;
    // A line with no options gives null and 0, and that is not an error.
    if (count == 0) return true;
    auto **argv = static_cast<char **>(calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
    if (!argv) return false;
    int i = 0;
    for (const char *p = pos; *p; p = next_word(p), ++i) {
        argv[i] = dup_word(p);
        // Frees only the i words already copied before reporting failure.
        if (!argv[i]) {
            FreeOptions(argv, i);
            return false;
        }
    }
    *argv_out = argv;
    *argc_out = count;
    return true;
}

// Loads the data-source word at pos for a line whose module is loaded.
int LoadDataSource(int line, const char *pos, void *module, int type, MPAM_DS_MODULE **ds) {
    *ds = nullptr;
    TextPtr name(dup_word(pos));
    if (!name) return MPAM_NO_MEMORY;
    // A missing data-source word or NONE means the entry has no data source, and that counts as
    // success.
    if (!name.get()[0] || strcasecmp(name.get(), "NONE") == 0) return 0;
    // SELF asks for the data source that MPAM_LoadDMFromAM derives from the module just loaded.
    if (strcasecmp(name.get(), "SELF") == 0) {
        if (MPAM_LoadDMFromAM(module, type, ds) == 0) return 0;
        MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: load module(%s) error", line, "SELF");
        return MPAM_LOAD_DS_ERR;
    }
    int rc = MPAM_LoadDSModule(name.get(), ds);
    if (rc == 0) return 0;
    MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: load module(%s) error", line, name.get());
    return MPAM_LOAD_DS_ERR;
}

// Walks to the tail on every call, so entries keep the order of their lines.
void Append(MPAM_HANDLE *handle, MPAM_CHAIN *entry) {
    MPAM_CHAIN **tail = &handle->chain;
    while (*tail) tail = &(*tail)->next;
    *tail = entry;
}

}  // namespace

extern "C" {

// Word order on a line: type, facility, control flag, level, module, then an optional data source
// (a name, NONE or SELF) and any options. On any failure *entry_out stays null and whatever was
// loaded so far is released.
int MPAM_LoadChain(int line, const char *text, MPAM_CHAIN **entry_out) {
    if (!text || !entry_out) return MPAM_INVALID_ARG;
    *entry_out = nullptr;
    const char *pos = text;
    while (*pos == ' ') ++pos;

    // The leading words are compared without their quotes, like every
    // other word of the line.
    TextPtr word(dup_word(pos));
    if (!word) return MPAM_NO_MEMORY;
    // The type and facility tables have two names each, and the control table (below) has three.
    int type = MatchTable(word.get(), mpam_mt_name, 2);
    if (type < 0) {
        MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: invalid module type", line);
        return MPAM_BAD_MODULE_TYPE;
    }
    pos = next_word(pos);
    word.reset(dup_word(pos));
    if (!word) return MPAM_NO_MEMORY;
    int facility = MatchTable(word.get(), mpam_ft_name, 2);
    if (facility < 0) {
        MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: invalid facility type", line);
        return MPAM_BAD_FACILITY;
    }
    pos = next_word(pos);
    word.reset(dup_word(pos));
    if (!word) return MPAM_NO_MEMORY;
    int control = MatchTable(word.get(), mpam_cf_name, 3);
    if (control < 0) {
        MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: invalid control flag", line);
        return MPAM_BAD_CONTROL;
    }
    pos = next_word(pos);
    word.reset(dup_word(pos));
    if (!word) return MPAM_NO_MEMORY;
    uint32_t level = 0;
    if (!ParseLevel(word.get(), &level)) {
        MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: invalid security level", line);
        return MPAM_BAD_LEVEL;
    }
    pos = next_word(pos);

    TextPtr name(dup_word(pos));
    if (!name) return MPAM_NO_MEMORY;
    void *module = nullptr;
    int rc;
    if (type == MPAM_MT_PAM) {
        MPAM_PAM_MODULE *pm = nullptr;
        rc = MPAM_LoadPAMModule(name.get(), &pm);
        module = pm;
    } else {
        MPAM_ZEL_MODULE *zm = nullptr;
        rc = MPAM_LoadZELModule(name.get(), &zm);
        module = zm;
    }
    // Nothing besides name is held yet, and name frees itself.
    if (rc != 0) {
        MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: load module(%s) error", line, name.get());
        return type == MPAM_MT_PAM ? MPAM_LOAD_PAM_ERR : MPAM_LOAD_ZEL_ERR;
    }
    pos = next_word(pos);

    MPAM_DS_MODULE *ds = nullptr;
    rc = LoadDataSource(line, pos, module, type, &ds);
    // A data-source failure must free the module that was already loaded.
    if (rc != 0) {
        FreeModule(module, type);
        return rc;
    }
    // Skips the data-source word only when there is one, so the options start after it. If the
    // line has ended, pos stays at its end.
    if (*pos) pos = next_word(pos);

    // calloc leaves next null, so the entry can be appended as the tail.
    auto *entry = static_cast<MPAM_CHAIN *>(calloc(1, sizeof(MPAM_CHAIN)));
    // Frees in the reverse order of loading: entry, then data source, then module.
    if (!entry || !CopyOptions(pos, &entry->argv, &entry->argc)) {
        free(entry);
        MPAM_FreeDSModule(ds);
        FreeModule(module, type);
        return MPAM_NO_MEMORY;
    }
    entry->module = module;
    entry->data_source = ds;
    entry->type = type;
    entry->control = control;
    entry->facility = facility;
    entry->level = level;
    *entry_out = entry;
    MPAM_LogIt(MPAM_LT_LOG, "Line %d: chain load succeeded", line);
    return 0;
}

// The "e" mode opens the file close-on-exec. Lines are parsed in file order, and the first failing
// line stops the load. Entries already appended stay on the chain for the caller to free.
int MPAM_LoadConfig(MPAM_HANDLE *handle, const char *path) {
    if (!handle || !path) return MPAM_INVALID_ARG;
    FILE *fp = fopen(path, "re");
    if (!fp) {
        MPAM_LogIt(MPAM_LT_SYS_ERR, "config - %s: open file fail (%s)", path, strerror(errno));
        return MPAM_CONFIG_ERR;
    }
    int line = 0;
    int rc = 0;
    for (;;) {
        int len = 0;
        // mpam_readline advances line. A null text with len below 0 means memory ran out; a null
        // text otherwise means end of input.
        TextPtr text(mpam_readline(fp, &line, &len));
        if (!text) {
            if (len < 0) rc = MPAM_NO_MEMORY;
            break;
        }
        MPAM_CHAIN *entry = nullptr;
        rc = MPAM_LoadChain(line, text.get(), &entry);
        // The bad line's entry is not appended. MPAM_LoadChain has already freed its parts.
        if (rc != 0) break;
        Append(handle, entry);
    }
    // A read error (an I/O error, or a directory given as the path) ends
    // the lines early; the chain read so far is not the configuration.
    if (rc == 0 && ferror(fp)) {
        MPAM_LogIt(MPAM_LT_SYS_ERR, "config - %s: open file fail (%s)", path, strerror(errno));
        rc = MPAM_CONFIG_ERR;
    }
    fclose(fp);
    return rc;
}

// Null lines give an empty chain and success. On failure, earlier entries remain on the handle.
int MPAM_LoadFromMEM(MPAM_HANDLE *handle, const PsrConfLine *lines) {
    if (!handle) return MPAM_INVALID_ARG;
    for (const PsrConfLine *line = lines; line; line = line->next) {
        MPAM_CHAIN *entry = nullptr;
        int rc = MPAM_LoadChain(line->line, line->text, &entry);
        if (rc != 0) return rc;
        Append(handle, entry);
    }
    return 0;
}

// Returns 0 for null and for every chain it frees.
int MPAM_FreeChain(MPAM_CHAIN *entry) {
    if (!entry) return 0;
    // Front to back without recursion, so that a long chain cannot exhaust
    // the stack.
    while (entry) {
        // next is read before the entry is freed.
        MPAM_CHAIN *next = entry->next;
        FreeOptions(entry->argv, entry->argc);
        FreeModule(entry->module, entry->type);
        MPAM_FreeDSModule(entry->data_source);
        free(entry);
        MPAM_LogIt(MPAM_LT_LOG, "chain release succeeded");
        entry = next;
    }
    return 0;
}

}  // extern "C"

// Making and closing a handle.

namespace {

// Name of the configuration being loaded, for messages ("Unknown" when
// MPAM_Init named none).
char g_source_name[512];

// The buffer persists across calls, so the name set by the last MPAM_Init also appears in later
// messages.
const char *SourceName() { return g_source_name; }

// The copy is bounded by the 512-byte buffer.
void SetSourceName(const char *name) { tw::CopyText(g_source_name, sizeof g_source_name, name); }

// Logs the failure of a block read and gives its MPAM code.
int BlockError(int psr, const char *program, int line) {
    // Each parser code maps to its own MPAM code, except MPAM_PSR_END. END means the text ended
    // without a block for program, so it shares MPAM_BLOCK_NOT_MATCHED.
    const char *source = SourceName();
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
    case MPAM_PSR_END:
        MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: end of file(%s) and program name(%s) not matched", line, source,
                   program);
        return MPAM_BLOCK_NOT_MATCHED;
    default:
        MPAM_LogIt(MPAM_LT_SYS_ERR, "init - %s: unknow error", source);
        return MPAM_PARSER_ERR;
    }
}

// Builds a handle from a chain file (config non-empty) or from chain lines.
// `msg_name` names the configuration in messages.
int BuildHandle(MPAM_HANDLE **out, const char *config, const PsrConfLine *lines, const char *msg_name) {
    *out = nullptr;
    // Both allocations use calloc, so chain, current, data, ident, env and the result fields start
    // null or zero.
    auto *handle = static_cast<MPAM_HANDLE *>(calloc(1, sizeof(MPAM_HANDLE)));
    if (handle) handle->result = static_cast<MPAM_RESULT *>(calloc(1, sizeof(MPAM_RESULT)));
    // When handle is null, free(nullptr) does nothing. When only result failed, the bare handle is
    // freed.
    if (!handle || !handle->result) {
        free(handle);
        MPAM_LogIt(MPAM_LT_SYS_ERR, "init - %s: allocate memory error", msg_name);
        return MPAM_NO_MEMORY;
    }
    // A non-empty config path means the chain comes from that file, and lines are ignored.
    int rc = config && config[0] ? MPAM_LoadConfig(handle, config) : MPAM_LoadFromMEM(handle, lines);
    if (rc != 0) {
        // MPAM_Close frees the part of the chain that was loaded and passes rc to the data
        // cleanups.
        MPAM_Close(handle, rc);
        MPAM_LogIt(MPAM_LT_SYS_ERR, "init - %s: load config error", config && config[0] ? config : msg_name);
        return rc;
    }
    *out = handle;
    MPAM_LogIt(MPAM_LT_LOG, "init - %s: success", config && config[0] ? config : msg_name);
    return 0;
}

}  // namespace

extern "C" {

// Only the first block whose programs match is used, and later blocks are not read. Text that ends
// without a match returns MPAM_BLOCK_NOT_MATCHED through BlockError.
int MPAM_InitByStr(MPAM_HANDLE **out, const char *text, const char *program, int length) {
    if (!out) return MPAM_INVALID_ARG;
    *out = nullptr;
    if (!text || length < 1 || !program || !*program) return MPAM_INVALID_ARG;
    // "Unknown" is set only when nothing has named a source yet. A name left by an earlier
    // MPAM_Init is kept.
    if (!g_source_name[0]) SetSourceName("Unknown");

    PsrState *state = nullptr;
    if (MPAM_PSRInit(&state, text, length) != 0) {
        MPAM_LogIt(MPAM_LT_SYS_ERR, "init - %s: allocate memory error", SourceName());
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
        // A block for other programs is skipped, and the next one is read.
        if (!mpam::ProgramsMatch(block->programs, program)) continue;
        MPAM_LogIt(MPAM_LT_LOG, "init - %s: block \"%s\" matched", SourceName(), block->name);
        rc = BuildHandle(out, block->config, block->lines, SourceName());
        break;
    }
    MPAM_PSRClose(state);
    return rc;
}

// With from_cache set, the text comes from MSHM_FileRead and is not freed here. Otherwise
// ReadFileCapped reads at most kConfigCap and the text is freed after parsing.
int MPAM_Init(MPAM_HANDLE **out, const char *path, const char *program, int from_cache) {
    if (!out) return MPAM_INVALID_ARG;
    *out = nullptr;
    if (!path || !*path || !program || !*program) return MPAM_INVALID_ARG;
    SetSourceName(path);
    char *text = nullptr;
    int len = 0;
    if (from_cache)
        MSHM_FileRead(path, &text, &len, 0);
    else
        tw::ReadFileCapped(path, tw::layout::kConfigCap, &text, &len);
    // Its return value is not consulted: a null text or a length of zero or less is what counts as
    // failure, and that includes an empty file.
    if (!text || len <= 0) {
        if (!from_cache) free(text);
        MPAM_LogIt(MPAM_LT_SYS_ERR, "init - %s: load config error", path);
        return MPAM_CONFIG_ERR;
    }
    int rc = MPAM_InitByStr(out, text, program, len);
    if (!from_cache) free(text);
    return rc;
}

// The whole file is read as chain lines without blocks, and the path names it in messages.
int MPAM_NativePAMInit(MPAM_HANDLE **out, const char *path) {
    if (!out) return MPAM_INVALID_ARG;
    *out = nullptr;
    if (!path || !*path) return MPAM_INVALID_ARG;
    return BuildHandle(out, path, nullptr, path);
}

}  // extern "C"

// Runs the module data cleanups, frees the environment, the chain and the
// items (wiped), the result record and the handle. The identity record
// belongs to whoever set it and is left alone.
extern "C" int MPAM_Close(MPAM_HANDLE *handle, int status) {
    if (!handle) return MPAM_INVALID_ARG;
    // Each entry is unlinked before its cleanup runs, so the cleanup sees only the entries after
    // it. It receives the caller's status.
    while (MPAM_DATA *entry = handle->data) {
        handle->data = entry->next;
        if (entry->cleanup) entry->cleanup(handle, entry->data, status);
        free(entry->name);
        free(entry);
    }
    // Frees the env_count strings and then the array. The counts are reset together with the
    // pointer.
    for (int i = handle->env_count - 1; i >= 0; --i) free(handle->env[i]);
    free(handle->env);
    handle->env = nullptr;
    handle->env_count = handle->env_capacity = 0;
    MPAM_FreeChain(handle->chain);
    // current points into the chain, so it is cleared along with it.
    handle->chain = handle->current = nullptr;
    // Items 1 up to MPAM_ITEM_COUNT-1 are set to null; item 0 is not touched.
    for (int item = 1; item < MPAM_ITEM_COUNT; ++item) pam_set_item(handle, item, nullptr);
    free(handle->result);
    free(handle);
    // Logged after the handle is freed; the message does not refer to it.
    MPAM_LogIt(MPAM_LT_LOG, "close successed");
    return 0;
}
