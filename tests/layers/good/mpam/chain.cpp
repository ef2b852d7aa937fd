// Fixture: the MPAM core includes its own internal header.
#include "mpam/mpam_internal.h"
#include "tarnwick_mpam.h"
