// Whole-buffer descriptor I/O and the one fault seam of the library.
//
// Every write that makes a stored file durable goes through these calls:
// WriteAll/PWriteAll for data, Truncate, Fsync, Rename and Link. Each passes
// the fault point first. Disarmed, the point is one compare; a test arms it to
// fail (EIO), tear (write the part of the buffer before the next 4 KiB page
// boundary, then die) or kill the process at the N-th call, which is how the
// crash tests reach every write of an operation. Counting mode reports how
// many points an operation passes, so a test can enumerate them all.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace tw {

// Full write with EINTR and short-write handling; true when all bytes went.
bool WriteAll(int fd, const void *data, size_t len);
// Full positional write; true when all bytes went.
bool PWriteAll(int fd, const void *data, size_t len, off_t offset);
// Reads up to len bytes at offset, retrying short reads; bytes read or -1.
ssize_t PReadFull(int fd, void *data, size_t len, off_t offset);
// ftruncate, fsync and rename with EINTR retried; true on success.
bool Truncate(int fd, off_t len);
bool Fsync(int fd);
bool Rename(const char *from, const char *to);
// link(2): a second name for a file, never replacing one (EEXIST).
bool Link(const char *from, const char *to);
// fsync of the directory that holds path (after a rename or create in it).
bool SyncParentDir(const char *path);

namespace fault {

enum Kind { kKill = 0, kTorn = 1, kFail = 2 };

// Arms the seam: the n-th point from now fails in the given way (n >= 1);
// n == 0 disarms.
void Set(long n, Kind kind);
// Starts counting points (disarms); Counted() gives the number since.
void StartCounting();
long Counted();

}  // namespace fault

}  // namespace tw
