// Internal pieces of the session store shared by its source files: the
// byte codec of a session record, the snapshot's time-out, and masking of
// secrets for log lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarnwick_web.h"

namespace tw::web {

constexpr size_t kRecordSize = MUSER_SESS_RECORD_SIZE;
constexpr size_t kHeaderSize = 2;

// Record <-> its 348 file bytes (little-endian, fixed offsets).
void EncodeRecord(const WebSessionRecord &rec, uint8_t out[kRecordSize]);
void DecodeRecord(const uint8_t in[kRecordSize], WebSessionRecord &rec);

// The session time-out (seconds) stored in a snapshot; 0 when absent.
int32_t SnapshotTimeout(const char *snapshot);

// Current Unix time; tests may pin it (0 returns to the real clock).
int64_t Now();
void SetNowForTest(int64_t t);

// A new crumb: random and positive; 0 only when the kernel gives no
// random bytes (callers then fail).
int32_t NewCrumb();

// A secret for a log line: "*" for every character but the last two
// (all "*" for a text of four characters or less).
void MaskSecret(const char *secret, char *out, size_t size);

}  // namespace tw::web
