#include "mpam/modules/registry.h"
