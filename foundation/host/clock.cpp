// The pinnable clock and replaceable sleep (see clock.h).
#include "foundation/host/clock.h"

#include <ctime>
#include <unistd.h>

namespace tw {

namespace {
int64_t g_pinned_now = 0;
void (*g_sleeper)(unsigned) = nullptr;
}  // namespace

// 0 means "not pinned", so the clock cannot be pinned to the epoch itself.
int64_t Now() { return g_pinned_now ? g_pinned_now : static_cast<int64_t>(time(nullptr)); }

void PinNowForTest(int64_t t) { g_pinned_now = t; }

int64_t MonotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Example: 2 s and 500,000,000 ns give 2500 ms; the sub-millisecond part is dropped.
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepSeconds(unsigned seconds) {
    if (g_sleeper)
        g_sleeper(seconds);
    else
        ::sleep(seconds);
}

void SetSleepForTest(void (*sleeper)(unsigned)) { g_sleeper = sleeper; }

}  // namespace tw
