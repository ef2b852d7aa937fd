// The block parser (MPAM_PSR*): reads a configuration text block by block
// ("<name>" ... "</name>") with its "Program", "Module", "config",
// "LogType" and "LogFile" lines, and selects blocks by program name.
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <memory>

#include "foundation/host/unique_fd.h"
#include "mpam/mpam_internal.h"

namespace {

using TextPtr = std::unique_ptr<char, tw::FreeDeleter>;

// This is a prefix test only, so "ProgramName = x" also counts as a Program line, and the keywords
// are case-sensitive.
bool StartsWith(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// Appends value to the block's program list, one space between lists.
void AppendPrograms(PsrBlock *block, const char *value) {
    size_t used = strlen(block->programs);
    // room includes the terminator's byte; the separating space is added only while at least two
    // bytes remain.
    size_t room = sizeof block->programs - used;
    if (used > 0 && room > 1) {
        block->programs[used++] = ' ';
        --room;
    }
    tw::CopyText(block->programs + used, room, value);
}

// Appends a chain line; false when memory runs out.
bool AppendLine(PsrBlock *block, const char *value, int line) {
    auto *entry = static_cast<PsrConfLine *>(calloc(1, sizeof(PsrConfLine)));
    if (!entry) return false;
    entry->text = tw::DupText(value);
    if (!entry->text) {
        free(entry);
        return false;
    }
    entry->line = line;
    // Walking to the tail keeps the chain lines in file order, at a cost linear in the lines
    // already held.
    PsrConfLine **tail = &block->lines;
    while (*tail) tail = &(*tail)->next;
    *tail = entry;
    return true;
}

// A keyword line ("key = value"); false when memory runs out.
bool TakeSetting(PsrBlock *block, char *text, int line) {
    char *eq = strchr(text, '=');
    // A line without '=' is ignored rather than rejected.
    if (!eq) return true;
    char *value = trim(eq + 1);
    if (StartsWith(text, "Program")) {
        // Program lines that come after the block's first Module line are ignored.
        if (!block->lines) AppendPrograms(block, value);
    } else if (StartsWith(text, "LogType")) {
        // LogType and LogFile change the process-wide log settings at once, even on lines read
        // outside any block.
        MPAM_SetLogType(atoi(value));
    } else if (StartsWith(text, "LogFile")) {
        MPAM_SetLogFileName(value);
    } else if (StartsWith(text, "Module")) {
        return AppendLine(block, value, line);
    } else if (StartsWith(text, "config")) {
        tw::CopyText(block->config, sizeof block->config, value);
    }
    return true;
}

// Reads lines into `block` until it closes or an error code arises.
int ReadBlock(PsrState *state, PsrBlock *block) {
    for (;;) {
        int len = 0;
        TextPtr line(mpam_readmem(&state->pos, &state->line, &len));
        if (!line) {
            // A negative len from mpam_readmem signals an allocation failure; otherwise a null
            // line means the text has ended.
            if (len < 0) return MPAM_PSR_NOMEM;
            // Reaching the end inside an open block is an error, while reaching it before any '<'
            // is the normal end.
            return block->name[0] ? MPAM_PSR_UNCLOSED : MPAM_PSR_END;
        }
        char *text = line.get();
        if (StartsWith(text, "</")) {
            if (!block->name[0]) return MPAM_PSR_UNOPENED;
            if (!strchr(text, '>')) return MPAM_PSR_NAME_INVALID;
            if (!StartsWith(text + 2, block->name)) return MPAM_PSR_NOT_MATCHED;
            // Once the tag matches, a block is complete only with a Program line and with either a
            // Module line or a config value.
            if (!block->programs[0]) return MPAM_PSR_NO_PROGRAM;
            if (!block->lines && !block->config[0]) return MPAM_PSR_NO_MODULE;
            return MPAM_PSR_OK;
        }
        if (text[0] == '<') {
            if (block->name[0]) return MPAM_PSR_UNCLOSED;
            char *close = strchr(text, '>');
            if (!close) return MPAM_PSR_NAME_INVALID;
            *close = '\0';
            tw::CopyText(block->name, sizeof block->name, trim(text + 1));
            continue;
        }
        if (!TakeSetting(block, text, state->line)) return MPAM_PSR_NOMEM;
    }
}

}  // namespace

namespace mpam {

// Splits the list on spaces and tests each word with fnmatch, so the list "sh* login" matches the
// name "shell".
bool ProgramsMatch(const char *programs, const char *name) {
    const char *pos = programs;
    while (*pos) {
        while (*pos == ' ') ++pos;
        size_t len = strcspn(pos, " ");
        if (len == 0) break;
        char pattern[sizeof(PsrBlock::programs)];
        tw::CopyText(pattern, len + 1 < sizeof pattern ? len + 1 : sizeof pattern, pos);
        if (fnmatch(pattern, name, 0) == 0) return true;
        pos += len;
    }
    return false;
}

}  // namespace mpam

extern "C" {

int MPAM_PSRInit(PsrState **state, const char *text, int length) {
    if (!state) return MPAM_PSR_NULL;
    *state = nullptr;
    // The text is referenced, not copied, so it must outlive the state.
    if (!text || length < 1) return MPAM_PSR_NULL;
    auto *st = static_cast<PsrState *>(calloc(1, sizeof(PsrState)));
    if (!st) return MPAM_PSR_NOMEM;
    st->start = text;
    st->pos = text;
    *state = st;
    return 0;
}

int MPAM_PSRNxtBlk(PsrState *state) {
    if (!state) return MPAM_PSR_NULL;
    // The block from the previous call is freed first, so a block pointer taken earlier is invalid
    // after the next call.
    MPAM_PSRFreeBlk(state->block);
    state->block = static_cast<PsrBlock *>(calloc(1, sizeof(PsrBlock)));
    if (!state->block) return MPAM_PSR_NOMEM;
    int rc = ReadBlock(state, state->block);
    // state->block is non-null only after MPAM_PSR_OK; an error or the end of text leaves it null.
    if (rc != MPAM_PSR_OK) {
        MPAM_PSRFreeBlk(state->block);
        state->block = nullptr;
    }
    return rc;
}

int MPAM_PSRFreeConfLine(PsrConfLine *lines) {
    // A null list returns 1; otherwise each line's text and node are freed in order.
    if (!lines) return 1;
    while (lines) {
        PsrConfLine *next = lines->next;
        free(lines->text);
        free(lines);
        lines = next;
    }
    return 0;
}

int MPAM_PSRFreeBlk(PsrBlock *block) {
    if (!block) return 1;
    MPAM_PSRFreeConfLine(block->lines);
    free(block);
    return 0;
}

int MPAM_PSRClose(PsrState *state) {
    if (!state) return 1;
    MPAM_PSRFreeBlk(state->block);
    free(state);
    return 0;
}

}  // extern "C"
