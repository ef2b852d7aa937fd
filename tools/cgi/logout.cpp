// logout.cgi: ends the web session. A GET asks for confirmation; a POST
// carrying the session's crumb clears the session in the store (the key is
// then refused everywhere), removes its URL key and the browser's cookie,
// and shows the signed-out page.
#include "tarnwick_web.h"
#include "tools/cgi/site.h"

int main() {
    twsite::EnterPage("logout");
    bool done = false;
    if (twsite::IsPost()) {
        if (!MCGI_CrumbCheck(0)) return 1;  // the login page with the reason was sent
        MUSER_SessClear(session.user_addr, session.sess_key);
        if (session.url_key[0]) ClearXimkey(session.url_key);
        MCGI_CookieSet("key", "", "/", session.cookie_domain, -1);
        done = true;
    }
    OML_HANDLE *h = twsite::OpenPage("logout.dat");
    OML_VarbAppend(h, "$if_done", OML_TYPE_COND, done ? 1 : 2);
    return twsite::SendPage(h);
}
