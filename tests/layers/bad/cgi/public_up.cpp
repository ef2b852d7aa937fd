#include "tarnwick_web.h"
