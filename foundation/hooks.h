// Upward hooks of the core: services of a higher layer that core code calls
// when that part of the library is linked in. Each is a weak symbol, so a
// program linked statically without the part gets the core's default, and
// the core never names the higher layer's headers. (The preference language
// asked by lang_env, TW_PreferenceLanguage, is declared in the public
// header, since programs call it too.)
#pragma once

namespace tw::hooks {

// Ends the response header of the page that reports a failed start
// (session_init). The CGI layer defines it so that the header is the
// template engine's, written once per process; without it the core writes
// a fixed "Content-Type: text/html" header.
void EndFailurePageHeader() __attribute__((weak));

}  // namespace tw::hooks
