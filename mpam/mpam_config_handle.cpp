// Chain lines: parsing one line into a chain entry (MPAM_LoadChain),
// loading a chain file (MPAM_LoadConfig) or a block's lines
// (MPAM_LoadFromMEM), and freeing a chain (MPAM_FreeChain).
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

#include "foundation/host/unique_fd.h"
#include "mpam/mpam_internal.h"

namespace {

using TextPtr = std::unique_ptr<char, tw::FreeDeleter>;

// Index of a word in a name table ignoring case, or -1.
int MatchTable(const char *word, const char *const *table, int count) {
    for (int i = 0; i < count; ++i)
        if (strcasecmp(word, table[i]) == 0) return i;
    return -1;
}

// Parses a level word; false when characters follow the digits.
bool ParseLevel(const char *word, uint32_t *level) {
    uint64_t value = 0;
    for (const char *p = word; *p; ++p) {
        if (!isdigit(static_cast<unsigned char>(*p))) return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > UINT32_MAX) return false;
    }
    *level = static_cast<uint32_t>(value);
    return true;
}

void FreeModule(void *module, int type) {
    if (type == MPAM_MT_PAM)
        MPAM_FreePAMModule(static_cast<MPAM_PAM_MODULE *>(module));
    else
        MPAM_FreeZELModule(static_cast<MPAM_ZEL_MODULE *>(module));
}

void FreeOptions(char **argv, int argc) {
    if (!argv) return;
    for (int i = argc - 1; i >= 0; --i) free(argv[i]);
    free(argv);
}

// Copies every remaining word; false when memory runs out.
bool CopyOptions(const char *pos, char ***argv_out, int *argc_out) {
    *argv_out = nullptr;
    *argc_out = 0;
    int count = 0;
    for (const char *p = pos; *p; p = next_word(p)) ++count;
    if (count == 0) return true;
    auto **argv = static_cast<char **>(calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
    if (!argv) return false;
    int i = 0;
    for (const char *p = pos; *p; p = next_word(p), ++i) {
        argv[i] = dup_word(p);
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
    if (!name.get()[0] || strcasecmp(name.get(), "NONE") == 0) return 0;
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

void Append(MPAM_HANDLE *handle, MPAM_CHAIN *entry) {
    MPAM_CHAIN **tail = &handle->chain;
    while (*tail) tail = &(*tail)->next;
    *tail = entry;
}

}  // namespace

extern "C" {

int MPAM_LoadChain(int line, const char *text, MPAM_CHAIN **entry_out) {
    if (!text || !entry_out) return MPAM_INVALID_ARG;
    *entry_out = nullptr;
    const char *pos = text;
    while (*pos == ' ') ++pos;

    // The leading words are compared without their quotes, like every
    // other word of the line.
    TextPtr word(dup_word(pos));
    if (!word) return MPAM_NO_MEMORY;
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
    if (rc != 0) {
        MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: load module(%s) error", line, name.get());
        return type == MPAM_MT_PAM ? MPAM_LOAD_PAM_ERR : MPAM_LOAD_ZEL_ERR;
    }
    pos = next_word(pos);

    MPAM_DS_MODULE *ds = nullptr;
    rc = LoadDataSource(line, pos, module, type, &ds);
    if (rc != 0) {
        FreeModule(module, type);
        return rc;
    }
    if (*pos) pos = next_word(pos);

    auto *entry = static_cast<MPAM_CHAIN *>(calloc(1, sizeof(MPAM_CHAIN)));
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
        TextPtr text(mpam_readline(fp, &line, &len));
        if (!text) {
            if (len < 0) rc = MPAM_NO_MEMORY;
            break;
        }
        MPAM_CHAIN *entry = nullptr;
        rc = MPAM_LoadChain(line, text.get(), &entry);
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

int MPAM_FreeChain(MPAM_CHAIN *entry) {
    if (!entry) return 0;
    // Front to back without recursion, so that a long chain cannot exhaust
    // the stack.
    while (entry) {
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
