// Fixture: a layer-8 folder nested in accounts/ climbs into it with "..".
#include "../user_db.h"
