// The hook through which the MPAM core finds the built-in modules and data
// sources. The core calls MPAM_BuiltInRegistry() and nothing else of the
// built-ins; the built-in registry in mpam/modules/ defines it, so the
// framework names no module itself. The call is resolved when the library
// is linked: nothing registers at run time and a program does nothing to
// get the built-ins.
#pragma once

#include "tarnwick_mpam.h"

namespace mpam {

// The built-in lists, each ending with null. Their descriptors are
// constant-initialised globals, recognised by identity and never freed.
struct BuiltInRegistry {
    MPAM_PAM_MODULE *const *auth;
    MPAM_DS_MODULE *const *data;
};

}  // namespace mpam

extern "C" const mpam::BuiltInRegistry *MPAM_BuiltInRegistry();
