#include "tarnwick_accounts.h"
