// Fixture: the listed exception, the registry defining the core's hook.
#include "mpam/builtin_registry.h"
