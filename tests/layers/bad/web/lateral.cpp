#include "accounts/user_db.h"
