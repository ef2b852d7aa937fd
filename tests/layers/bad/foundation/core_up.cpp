#include "web/session.h"
