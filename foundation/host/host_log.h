// The error log of the host services' own failures (an oversized file
// refused by a capped read, a failed directory sync after a rewrite).
//
// Host services build no path from the installation root, so they do not
// know where the error log is: the core registers it when the root is first
// read (TW_Root, TW_RootReload). Until then these lines are dropped; a
// program that has not yet asked for the root has no log to write to.
#pragma once

namespace tw {

using ErrorLogPath = const char *(*)();

// Registers the function that names the error log (null forgets it).
void SetHostErrorLog(ErrorLogPath path);

// One stamped line (as LOG_FileLine) in the registered error log; 0, or -1
// when no log is registered or the write fails.
int HostErrorLine(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tw
