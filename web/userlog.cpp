// Login history "userlogin.log" (100 successes, then 100 failures, 16-byte
// entries, oldest first) and the lock-out decision built on it. The client
// address is always the one of TW_ClientAddr, so what is recorded and what
// is looked up agree.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>

#include "foundation/host/clock.h"
#include "foundation/host/le_bytes.h"
#include "foundation/host/unique_fd.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"
#include "tarnwick_web.h"
#include "web/user_session_internal.h"

namespace {

constexpr int kPerList = 100;
constexpr size_t kEntrySize = 16;
constexpr size_t kFileSize = 2 * kPerList * kEntrySize;  // 3,200
constexpr int kFirstFailure = kPerList;                  // entry 100

struct Entry {
    int8_t code;
    int32_t time;
    uint32_t addr;   // network byte order
    uint32_t relay;  // network byte order
};

Entry EntryAt(const uint8_t *file, int index) {
    const uint8_t *p = file + static_cast<size_t>(index) * kEntrySize;
    Entry e;
    e.code = static_cast<int8_t>(p[0]);
    e.time = static_cast<int32_t>(tw::LoadLE32(p + 4));
    memcpy(&e.addr, p + 8, 4);
    memcpy(&e.relay, p + 12, 4);
    return e;
}

void PutEntry(uint8_t *file, int index, const Entry &e) {
    uint8_t *p = file + static_cast<size_t>(index) * kEntrySize;
    memset(p, 0, kEntrySize);
    p[0] = static_cast<uint8_t>(e.code);
    tw::StoreLE32(p + 4, static_cast<uint32_t>(e.time));
    memcpy(p + 8, &e.addr, 4);
    memcpy(p + 12, &e.relay, 4);
}

bool IsFailure(int8_t code) { return code >= 64; }  // 64..127 as a signed byte

bool HistoryPath(const char *user, char *out, size_t size) {
    return user && *user && tw::UserFilePath(user, tw::layout::kLoginHistory, out, size);
}

// The whole history under the shared lock; false unless all 3,200 bytes
// were read.
bool ReadHistory(const char *user, uint8_t (&file)[kFileSize], size_t want = kFileSize) {
    char path[TW_PATH_MAX + 16];
    if (!HistoryPath(user, path, sizeof path)) return false;
    tw::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    tw::FileLock lock(fd.get(), MFILE_LOCK_SH);
    if (!lock.held()) return false;
    return tw::PReadFull(fd.get(), file, want, 0) == static_cast<ssize_t>(want);
}

// A dotted address given by the caller, cut at its first ":".
bool ParseGiven(const char *text, uint32_t &out) {
    char buf[512];
    snprintf(buf, sizeof buf, "%s", text);
    buf[strcspn(buf, ":")] = '\0';
    in_addr a{};
    if (inet_pton(AF_INET, buf, &a) != 1) return false;
    out = a.s_addr;
    return true;
}

}  // namespace

extern "C" {

int userlog_login(const char *user, signed char code, const char *address) {
    char path[TW_PATH_MAX + 16];
    if (!user || code == 0 || !HistoryPath(user, path, sizeof path)) return -1;
    Entry e{code, static_cast<int32_t>(tw::Now()), 0, 0};
    if (address) {
        if (!ParseGiven(address, e.addr)) e.addr = 0;
        // The access check passes the connecting peer (it also sets
        // REMOTE_ADDR to it): that entry takes the one client address, so
        // that the lock-out finds it behind a trusted proxy too.
        const char *remote = getenv("REMOTE_ADDR");
        uint32_t peer = 0;
        if (e.addr != 0 && remote && ParseGiven(remote, peer) && peer == e.addr) e.addr = TW_ClientAddr(&e.relay);
    } else {
        e.addr = TW_ClientAddr(&e.relay);
    }
    if (e.addr == 0 && e.relay == 0) return -1;

    tw::UniqueFd fd(::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return -1;
    tw::FileLock lock(fd.get(), MFILE_LOCK_EX);
    if (!lock.held()) return -1;
    uint8_t file[kFileSize] = {};
    if (tw::PReadFull(fd.get(), file, sizeof file, 0) < 0) return -1;
    int first = IsFailure(code) ? kFirstFailure : 0;
    memmove(file + first * kEntrySize, file + (first + 1) * kEntrySize, (kPerList - 1) * kEntrySize);
    PutEntry(file, first + kPerList - 1, e);
    return tw::PWriteAll(fd.get(), file, sizeof file, 0) ? 0 : -1;
}

time_t getlast_login(const char *user) {
    uint8_t file[kFileSize];
    if (!ReadHistory(user, file, kPerList * kEntrySize)) return 0;
    // Entry 99 is the login that is running now.
    for (int i = kPerList - 2; i >= 0; --i) {
        Entry e = EntryAt(file, i);
        if (e.code == 1 || e.code == 3) return e.time;
    }
    return 0;
}

time_t getlast_try(const char *user, time_t *last_success, time_t *last_failure) {
    uint8_t file[kFileSize];
    if (!ReadHistory(user, file)) return 0;
    time_t ok = EntryAt(file, kPerList - 1).time;
    time_t bad = EntryAt(file, 2 * kPerList - 1).time;
    if (last_success) *last_success = ok;
    if (last_failure) *last_failure = bad;
    return ok > bad ? ok : bad;
}

int check_attack(const char *user, long lock_seconds, long window_seconds, int retries) {
    if (lock_seconds == 0 || window_seconds == 0 || retries == 0) return 0;
    uint8_t file[kFileSize];
    if (!ReadHistory(user, file)) return 0;
    uint32_t client = TW_ClientAddr(nullptr);

    int64_t last_good = 0;
    for (int i = kPerList - 1; i >= 0; --i) {
        Entry e = EntryAt(file, i);
        if (e.code == 0) continue;
        if (e.addr == client || e.code == 4) {
            last_good = e.time;
            break;
        }
    }
    int64_t last_fail = 0;
    bool any_fail = false;
    for (int i = 2 * kPerList - 1; i >= kFirstFailure; --i) {
        Entry e = EntryAt(file, i);
        if (e.code != 0 && e.addr == client) {
            last_fail = e.time;
            any_fail = true;
            break;
        }
    }
    if (!any_fail) return 0;

    int64_t now = tw::Now();
    int64_t start = last_fail - window_seconds;
    if (last_good > start) start = last_good;
    int count = 0;
    for (int i = kFirstFailure; i < 2 * kPerList; ++i) {
        Entry e = EntryAt(file, i);
        if (e.code != 0 && e.addr == client && e.time >= start && e.time <= now) ++count;
    }
    if (count < retries) return 0;
    if (now > last_fail + lock_seconds) return 3;
    return count == retries ? 1 : 2;
}

}  // extern "C"
