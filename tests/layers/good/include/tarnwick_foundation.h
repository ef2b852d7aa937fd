// Fixture: the one allowed upward include of a public header.
#include "tarnwick_cgi.h"
