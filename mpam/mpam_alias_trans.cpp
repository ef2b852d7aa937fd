// MPAM_AliasTrans: the chain-file path ("config") of the block that serves
// a name, with the block's chain lines listed on standard output.
#include <cstdio>
#include <cstring>

#include "mpam/mpam_internal.h"

// Returns a tw::DupText copy of the config path of the first block whose programs match name. It
// returns null for empty arguments, when the parser cannot start, or when no block matches.
extern "C" char *MPAM_AliasTrans(const char *text, const char *name) {
    if (!text || !*text || !name || !*name) return nullptr;
    PsrState *state = nullptr;
    if (MPAM_PSRInit(&state, text, static_cast<int>(strlen(text))) != 0) return nullptr;
    char *result = nullptr;
    for (;;) {
        int rc = MPAM_PSRNxtBlk(state);
        if (rc == MPAM_PSR_OK) {
            const PsrBlock *block = state->block;
            // A block for other programs is skipped, and the loop reads the next block.
            if (!mpam::ProgramsMatch(block->programs, name)) continue;
            for (const PsrConfLine *line = block->lines; line; line = line->next)
                printf("Line %d:%s\n", line->line, line->text);
            result = tw::DupText(block->config);
            break;
        }
        // Every code other than OK ends the search after at most one log message. state->line
        // gives where the parser stopped.
        int at = state->line;
        switch (rc) {
        case MPAM_PSR_UNCLOSED: MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: block unclosed", at); break;
        case MPAM_PSR_UNOPENED: MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: block unopened", at); break;
        case MPAM_PSR_NOT_MATCHED: MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: block not matched", at); break;
        case MPAM_PSR_NAME_INVALID: MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: block name invalid", at); break;
        case MPAM_PSR_END:
            MPAM_LogIt(MPAM_LT_CFG_ERR, "Line %d: end of file(%s) and alias(%s) not matched", at, text, name);
            break;
        // Other codes, such as running out of memory, end the search without a message.
        default: break;
        }
        break;
    }
    // Closed on every path once MPAM_PSRInit has succeeded.
    MPAM_PSRClose(state);
    return result;
}
