// Shared by the CGI entry and the login: resuming the request the login
// page interrupted (redirect to a checked return URL, or the saved
// request), the page header kind of the user's language, and making the
// web session of a login. Internal to the web layer.
#pragma once

namespace tw::web {

// Page header kind for the preference language ("imw", "wdz" handsets).
void SelectHeaderKind();
// The "Location:" target of a return URL, or "" when it may not be one: a
// path beginning with one "/", or an http(s) URL whose host passes the site
// check; never with a control byte.
bool ReturnURLAllowed(const char *url);
// Continues an interrupted request: a redirect to an allowed "pre_cmd"
// ends the process with status 1; else a "job_id" is resumed (for this
// browser and user) and "new_crumb" added.
void ContinuePending();
// Creates (or re-creates from the browser's own key) the web session of
// session.user_addr and hands its key to the browser. False when no
// session could be made; then no cookie was sent.
bool EstablishSession();

}  // namespace tw::web
