#include "tarnwick_mpam.h"
#include "tarnwick_cgi.h"
