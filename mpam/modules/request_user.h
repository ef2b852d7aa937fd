// The user ID a login request names, completed with the mail domain of the
// request's host when it has no "@", and the cookie domain of that host.
#pragma once

#include <cstddef>

namespace tw::modules {

// Room of a data source's buffer for a completed user ID.
inline constexpr size_t kCompletedIDSize = 128;

// The mail domain of the request host (req_host_noport) and its primary
// host name, from the host table; a host the table does not know gives the
// configured MYDOMAIN and COOKIEDOMAIN.
void RequestDomain(char (&domain)[128], char (&primary_host)[128]);

// id as the login names it: null for null or empty; id itself when it has
// an "@"; else id + "@" + the request's domain in buf. Null (as if the
// request named nobody) when that does not fit buf: a cut ID could name
// another account.
const char *CompleteUserID(const char *id, char (&buf)[kCompletedIDSize]);

}  // namespace tw::modules
