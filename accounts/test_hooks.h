// Clock and sleep of the accounts subsystem, replaceable by test programs
// (the password read cache ages by the clock; USER.DB compaction waits
// between owner checks). Null hooks mean the real clock and sleep.
#pragma once

#include <ctime>

namespace tw::accounts {

extern time_t (*g_test_now)();
extern void (*g_test_sleep)(unsigned seconds);

inline time_t Now() { return g_test_now ? g_test_now() : time(nullptr); }
void SleepSeconds(unsigned seconds);

}  // namespace tw::accounts
