// Compiled against the web layer's include view: its own internal header
// and the core's primitives resolve.
#include "foundation/host/atomic_file.h"
#include "web/user_session_internal.h"
