// Fixture: own headers (also by bare name), the core interface, a lower public header, a system header.
#include "client_addr.h"
#include "web/client_addr.h"
#include "foundation/host/io.h"
#include "tarnwick_accounts.h"
#include <string>
