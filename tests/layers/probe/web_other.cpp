// Compiled against the web layer's include view: an internal header of
// accounts must not resolve.
#include "accounts/user_db.h"
