// Fixture: web includes an internal header of accounts, a lower layer.
#include "accounts/user_db.h"
