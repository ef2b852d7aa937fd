// Compiled against the core's include view: an internal header of the CGI
// layer above must not resolve.
#include "cgi/oml_internal.h"
