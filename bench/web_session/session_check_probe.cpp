// A CGI-like program: attach the configuration, set up the context and
// check the session named by TW_BENCH_KEY, as every page request does.
#include <cstdlib>

#include "tarnwick_foundation.h"
#include "tarnwick_web.h"

int main() {
    session_init();
    const char *key = getenv("TW_BENCH_KEY");
    return MUSER_SessCheck("alice@example.test", key, MUSER_SESS_TOUCH | MUSER_SESS_CHECKIP) == 0 ? 0 : 1;
}
