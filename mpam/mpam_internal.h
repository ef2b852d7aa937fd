// Internal helpers shared by the MPAM sources: the configuration source
// name, building a handle from a block or chain file, running one chain
// entry and wiping secrets. Not public. String copies come from the text
// toolbox (foundation/host/text.h), included here for every MPAM source.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/host/text.h"
#include "tarnwick_mpam.h"

namespace mpam {

// Name of the configuration being loaded, for messages ("Unknown" when
// MPAM_Init named none).
const char *SourceName();
void SetSourceName(const char *name);

// Builds a handle from a chain file (config non-empty) or from chain lines.
// `msg_name` names the configuration in messages.
int BuildHandle(MPAM_HANDLE **out, const char *config, const PsrConfLine *lines, const char *msg_name);

// True when some word of the space-separated pattern list matches `name`
// as a shell wildcard pattern.
bool ProgramsMatch(const char *programs, const char *name);

// Overwrites len bytes with 0xD0 in a way the compiler cannot drop.
void Wipe(void *data, size_t len);

// One chain-walk: which entries it takes and its log texts.
struct ChainWalk {
    int facility;               // MPAM_FT_AUTH, MPAM_FT_ACCOUNT, or -1 for every entry
    const char *empty_chain;    // chain without entries at all
    const char *no_entries;     // chain without entries of the facility
    const char *end_fail;
    const char *end_success;
};

// Runs the chain for authenticate, acct_mgmt or verify (control flags,
// gathered levels, early exits).
int RunChain(MPAM_HANDLE *handle, int flags, const ChainWalk &walk);

// Outcome of calling one entry (data source around the module).
struct EntryResult {
    bool skipped;  // module lacks the entry point: treat the entry as absent
    int rc;        // module result when not skipped
};
EntryResult RunEntry(MPAM_HANDLE *handle, MPAM_CHAIN *entry, int sm_index, int flags);

// The module name for messages ("unknown module" when it has none).
const char *EntryModuleName(const MPAM_CHAIN *entry);

}  // namespace mpam
