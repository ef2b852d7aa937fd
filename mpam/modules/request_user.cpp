// Completion of the user ID of a login request by the request's host (see
// request_user.h).
#include "mpam/modules/request_user.h"

#include <cstdio>
#include <cstring>

#include "foundation/host/text.h"
#include "tarnwick_foundation.h"

namespace tw::modules {

void RequestDomain(char (&domain)[128], char (&primary_host)[128]) {
    tw::CopyText(domain, GINI ? GINI->MYDOMAIN : "");
    tw::CopyText(primary_host, GINI ? GINI->COOKIEDOMAIN : "");
}

const char *CompleteUserID(const char *id, char (&buf)[kCompletedIDSize]) {
    if (!id || !*id) return nullptr;
    if (strchr(id, '@')) return id;
    char domain[128], primary[128];
    RequestDomain(domain, primary);
    int n = snprintf(buf, sizeof buf, "%s@%s", id, domain);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) {
        buf[0] = '\0';
        return nullptr;
    }
    return buf;
}

}  // namespace tw::modules
