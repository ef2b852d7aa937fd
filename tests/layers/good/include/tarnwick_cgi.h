// Fixture: a public header includes the API header.
#include "tarnwick_api.h"
