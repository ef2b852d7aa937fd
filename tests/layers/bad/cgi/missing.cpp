#include "cgi/missing.h"
