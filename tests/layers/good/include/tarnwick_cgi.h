#include "tarnwick_api.h"
