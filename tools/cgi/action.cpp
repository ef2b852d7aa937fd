// action.cgi: moves or deletes the selected messages of a folder. Only a
// POST carrying the session's crumb is carried out (a page of another site
// cannot make the browser do it); then the browser is sent back to the
// folder. Delete moves messages to the trash, and removes them for good
// when they are in the trash already.
#include <cstring>
#include <memory>
#include <string>

#include "tarnwick_mailstore.h"
#include "tarnwick_web.h"
#include "tools/cgi/site.h"

namespace {

constexpr char kTrash[] = "@.trash";
// More selected messages than a page can show are refused.
constexpr int kMaxIds = 1000;

}  // namespace

int main() {
    twsite::EnterPage("action");
    if (!twsite::IsPost()) return twsite::SendError("This action needs its form.");
    if (!MCGI_CrumbCheck(0)) return 1;  // the login page with the reason was sent
    const std::string folder = twsite::RequestFolder("folder");
    if (folder.empty()) return twsite::SendError("There is no such folder.");
    const std::string op = twsite::Var("op");

    int count = 0;
    while (MCGI_VarStrGet("id", count)) ++count;
    if (count > kMaxIds) return twsite::SendError("Too many messages were selected.");
    std::unique_ptr<char[][32]> ids(new char[count > 0 ? count : 1][32]);
    for (int i = 0; i < count; ++i) {
        const char *id = MCGI_VarStrGet("id", i);
        if (!MIDX_IsMsgIDValid(id) || strlen(id) >= sizeof ids[i]) return twsite::SendError("There is no such message.");
        strcpy(ids[i], id);
    }

    std::string dest;
    if (op == "move") {
        dest = twsite::RequestFolder("dest");
        if (dest.empty() || !MCGI_VarStrGet("dest", 0)) return twsite::SendError("There is no such folder.");
    } else if (op == "delete") {
        // Into the trash first; from the trash (or without one) for good.
        dest = folder != kTrash ? twsite::KnownFolder(kTrash) : "";
    } else {
        return twsite::SendError("Unknown action.");
    }
    if (count > 0 && dest != folder) {
        int rc = MSGS_Move(session.user_addr, folder.c_str(), dest.c_str(), ids.get(), count);
        if (rc == MBX_EKEEP) return twsite::SendError("This message is protected and cannot be deleted.");
        if (rc < 0) return twsite::SendError("The messages could not be moved or deleted.");
    }
    return twsite::Redirect("mailbox", {{"$folder", folder}, {"$sort", twsite::Var("sort")}, {"$page", twsite::Var("page")}});
}
