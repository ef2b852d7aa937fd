// Compiled against the store layer's include view: a core header outside
// its internal interface must not resolve.
#include "foundation/host/host_log.h"
