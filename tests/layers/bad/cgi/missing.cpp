// Fixture: an include that names no file of the tree.
#include "cgi/missing.h"
