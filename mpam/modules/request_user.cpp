// Completion of the user ID of a login request by the request's host (see
// request_user.h).
#include "mpam/modules/request_user.h"

#include <cstdio>
#include <cstring>

#include "foundation/host/text.h"
#include "tarnwick_domains.h"
#include "tarnwick_foundation.h"

namespace tw::modules {

// The host counts as known only when HostToDomain returns 0 and gives a non-empty domain. Its
// primary host is used only when it is also non-empty; otherwise COOKIEDOMAIN is used. With GINI
// null, a host the table does not know gives empty strings for both.
void RequestDomain(char (&domain)[128], char (&primary_host)[128]) {
    char found[128] = "", primary[128] = "";
    bool known = HostToDomain(session.req_host_noport, found, primary) == 0 && found[0];
    tw::CopyText(domain, known ? found : (GINI ? GINI->MYDOMAIN : ""));
    tw::CopyText(primary_host, known && primary[0] ? primary : (GINI ? GINI->COOKIEDOMAIN : ""));
}

const char *CompleteUserID(const char *id, char (&buf)[kCompletedIDSize]) {
    if (!id || !*id) return nullptr;
    if (strchr(id, '@')) return id;
    char domain[128], primary[128];
    RequestDomain(domain, primary);
    // snprintf returns the length it would have written. For example, a 100-character id with a
    // 30-character domain gives 131, which is at least 128, so the overlong or failed result is
    // caught here rather than cut.
    int n = snprintf(buf, sizeof buf, "%s@%s", id, domain);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) {
        buf[0] = '\0';
        return nullptr;
    }
    return buf;
}

}  // namespace tw::modules
