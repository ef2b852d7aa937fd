// Fixture: the CGI layer includes the public header of web.
#include "tarnwick_web.h"
