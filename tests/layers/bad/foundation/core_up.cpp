// Fixture: the core includes a header of the web layer above it.
#include "web/session.h"
