// The library's clock and sleep. Tests pin the clock to a fixed second and
// replace the sleep, so code that ages records or waits between retries can
// be checked without waiting.
#pragma once

#include <cstdint>

namespace tw {

// Seconds since the epoch, or the pinned value.
int64_t Now();
// Pins Now() to t; 0 returns to the real clock.
void PinNowForTest(int64_t t);

// Milliseconds of the monotonic clock, for bounded waits (never pinned).
int64_t MonotonicMs();

// Sleeps, or calls the test's replacement.
void SleepSeconds(unsigned seconds);
// Replaces SleepSeconds; nullptr restores the real sleep.
void SetSleepForTest(void (*sleeper)(unsigned seconds));

}  // namespace tw
