// Internal helpers shared by the MPAM sources. Not public. String copies
// come from the text toolbox (foundation/host/text.h), included here for
// every MPAM source.
#pragma once

#include "foundation/host/text.h"
#include "tarnwick_mpam.h"

namespace mpam {

// True when some word of the space-separated pattern list matches `name`
// as a shell wildcard pattern.
bool ProgramsMatch(const char *programs, const char *name);

}  // namespace mpam
