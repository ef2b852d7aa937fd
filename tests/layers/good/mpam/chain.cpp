#include "mpam/mpam_internal.h"
#include "tarnwick_mpam.h"
