// Fixture: the MPAM core includes a header of its built-in modules (a higher layer).
#include "mpam/modules/registry.h"
