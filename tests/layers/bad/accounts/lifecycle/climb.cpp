#include "../user_db.h"
