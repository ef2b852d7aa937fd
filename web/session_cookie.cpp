// The browser cookie "key" that carries the session key: path "/", the
// context's cookie domain, no expiry (it ends with the browser session).
#include "tarnwick_foundation.h"
#include "tarnwick_web.h"

extern "C" int MUSER_SessCookieSet(const char *key) {
    if (!key || !*key) return -1;
    return MCGI_CookieSet("key", key, "/", session.cookie_domain, 0);
}
