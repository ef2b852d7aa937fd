// Fixture: a public header includes one of a higher layer.
#include "tarnwick_accounts.h"
