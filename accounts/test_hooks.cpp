// Storage of the replaceable clock and sleep (see test_hooks.h).
#include "accounts/test_hooks.h"

#include <unistd.h>

namespace tw::accounts {

time_t (*g_test_now)() = nullptr;
void (*g_test_sleep)(unsigned) = nullptr;

void SleepSeconds(unsigned seconds) {
    if (g_test_sleep)
        g_test_sleep(seconds);
    else
        ::sleep(seconds);
}

}  // namespace tw::accounts
