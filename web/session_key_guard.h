// Wrong session keys per client address: counting them, and the lock-out
// of session checks that follows too many, with the thresholds of the
// login lock-out.
#pragma once

#include <cstdint>

namespace tw::web {

// True when session checks from this client (stored address form) are
// locked out. One stat() of the client's marker file; nothing when the
// lock-out is turned off or the address is unknown.
bool KeyChecksLocked(uint32_t client);
// Counts one wrong key from client for user and logs it (key masked).
// When the count reaches LOGIN_RETRY_TIMES within LOGIN_CHECK_TIME minutes
// the client's marker is written: its session checks are refused for
// LOGIN_LOCK_TIME minutes.
void NoteWrongKey(uint32_t client, const char *user, const char *key);

}  // namespace tw::web
