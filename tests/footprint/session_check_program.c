/* The smallest page program: attach the configuration and check the
 * session named by the environment. Linked against the static library, its
 * symbol table shows what a page request drags in. */
#include <stdlib.h>

#include "tarnwick_foundation.h"
#include "tarnwick_web.h"

int main(void) {
    session_init();
    return MUSER_SessCheck("alice@example.test", getenv("TW_KEY"), MUSER_SESS_TOUCH | MUSER_SESS_CHECKIP) == 0 ? 0 : 1;
}
