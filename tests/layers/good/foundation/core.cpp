// Fixture: the core includes its own headers, private ones too.
#include "foundation/host/io.h"
#include "foundation/host/private_helper.h"
#include "tarnwick_foundation.h"
