// The registration log ("log/userreg.log"): one line per completed account
// creation or removal, with the client address of the request, and the
// forwarded-for chain when it looks like a list of addresses.
#include <cstdlib>
#include <cstring>

#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"
#include "tarnwick_mailstore.h"

extern "C" int log_userreg(const char *tag, const char *text) {
    char path[TW_PATH_MAX];
    if (!tag || !text || TW_Path(path, sizeof path, tw::layout::kUserRegLog) < 0) return -1;
    const char *remote = getenv("REMOTE_ADDR");
    if (!remote) remote = "";
    const char *forwarded = getenv("HTTP_X_FORWARDED_FOR");
    if (forwarded && forwarded[strspn(forwarded, "0123456789abcdefABCDEF.:, ")] == '\0')
        return LOG_FileStr(path, "%s %s %s [%s]\n", tag, text, forwarded, remote);
    return LOG_FileStr(path, "%s %s [%s]\n", tag, text, remote);
}
