// Fixture: a module includes public headers of lower layers.
#include "tarnwick_mpam.h"
#include "tarnwick_cgi.h"
