#include "tarnwick_cgi.h"
