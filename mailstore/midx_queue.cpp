// The index queue line: after a put on a handle opened with the queue bit,
// one line naming the user, domain, folder and new message is appended to
// log/index_queue.log under the installation root, for the indexer.
//
// The index path is read as <domain>/<skipped>/<skipped>/<user>/<folder>.ext;
// when any of these components is missing no line is written.
#include <cstdio>
#include <string_view>

#include "foundation/storage_layout.h"
#include "mailstore/midx_format.h"
#include "tarnwick_foundation.h"

namespace midx {

void QueueLine(const MIDX_HANDLE *h, const MIDX_REC &rec) {
    std::string_view path(h->path);
    std::string_view comp[5];  // folder, user, skipped, skipped, domain
    size_t end = path.size();
    for (int i = 0; i < 5; ++i) {
        while (end > 0 && path[end - 1] == '/') --end;
        size_t start = path.rfind('/', end == 0 ? 0 : end - 1);
        start = (start == std::string_view::npos || end == 0) ? 0 : start + 1;
        comp[i] = path.substr(start, end - start);
        end = start;
    }
    std::string_view folder = comp[0];
    if (size_t dot = folder.rfind('.'); dot != std::string_view::npos) folder = folder.substr(0, dot);
    std::string_view user = comp[1], domain = comp[4];
    if (folder.empty() || user.empty() || domain.empty()) return;
    if (folder.size() > 31) folder = folder.substr(0, 31);
    if (user.size() > 127) user = user.substr(0, 127);
    if (domain.size() > 127) domain = domain.substr(0, 127);

    char addr[127];
    snprintf(addr, sizeof addr, "%.*s@%.*s", int(user.size()), user.data(), int(domain.size()), domain.data());
    char name[21];
    memcpy(name, rec.name, 20);
    name[20] = '\0';
    char log[TW_PATH_MAX];
    if (TW_Path(log, sizeof log, tw::layout::kIndexQueueLog) < 0) return;
    LOG_FileLine(log, "%d\t%s\t%s\t%.*s\t%d\t%02X\t%s\t%d", 1, "A", addr, int(folder.size()), folder.data(), 0,
                 rec.bucket, name, rec.date);
}

}  // namespace midx
