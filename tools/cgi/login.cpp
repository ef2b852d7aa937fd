// login.cgi: the target of the login form. A request with "USERID" runs the
// login (MCGI_Login: password check, lock-out, session, cookie, then the
// interrupted request or the mailbox); a request without one shows the login
// page, or goes to the mailbox when its session is still valid.
#include "tarnwick_web.h"
#include "tools/cgi/site.h"

namespace {

int ToInbox() { return twsite::Redirect("mailbox", {{"$folder", "@"}, {"$sort", "date"}, {"$page", "1"}}); }

}  // namespace

int main() {
    const char *program = "login";
    if (MCGI_VarStrGet("USERID", 0)) {
        // Failures send the login page with the reason and end the process;
        // a pending request ("pre_cmd") ends it with a redirect.
        if (MCGI_Login(0, program) != 1) return 1;
        return ToInbox();
    }
    if (MCGI_Entry(1, program) == 1) return ToInbox();
    // Without a session: the login page, which after login leads to the
    // mailbox of the same directory.
    if (!MCGI_VarStrGet("pre_cmd", 0)) MCGI_VarStrAppend("pre_cmd", twsite::PageURL("mailbox.cgi").c_str());
    login_page_send(nullptr, 0, 0);
    return 0;
}
