// Login history "userlogin.log" (layout and invariants in
// userlog_format.h) and the lock-out decision built on it. The client
// address is always the one of TW_ClientAddr (an IPv6 client under the key
// of its /64 prefix), so what is recorded and what is looked up agree.
#include <arpa/inet.h>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>

#include "foundation/host/clock.h"
#include "foundation/host/io.h"
#include "foundation/host/le_bytes.h"
#include "foundation/host/unique_fd.h"
#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"
#include "tarnwick_web.h"
#include "web/client_addr.h"
#include "web/user_session_internal.h"
#include "web/userlog_format.h"

namespace {

using L = tw::web::LoginEntryLayout;
constexpr int kPerList = tw::web::kLoginsPerList;
constexpr size_t kEntrySize = tw::web::kLoginEntrySize;
constexpr size_t kFileSize = tw::web::kLoginFileSize;
constexpr int kFirstFailure = kPerList;  // entry 100

struct Entry {
    int8_t code;
    int32_t time;
    uint32_t addr;   // network byte order
    uint32_t relay;  // network byte order
};

Entry EntryAt(const uint8_t *file, int index) {
    const uint8_t *p = file + static_cast<size_t>(index) * kEntrySize;
    Entry e;
    e.code = static_cast<int8_t>(p[offsetof(L, code)]);
    e.time = static_cast<int32_t>(tw::LoadLE32(p + offsetof(L, time)));
    memcpy(&e.addr, p + offsetof(L, addr), sizeof(L::addr));
    memcpy(&e.relay, p + offsetof(L, relay), sizeof(L::relay));
    return e;
}

void PutEntry(uint8_t *file, int index, const Entry &e) {
    uint8_t *p = file + static_cast<size_t>(index) * kEntrySize;
    memset(p, 0, kEntrySize);
    p[offsetof(L, code)] = static_cast<uint8_t>(e.code);
    tw::StoreLE32(p + offsetof(L, time), static_cast<uint32_t>(e.time));
    memcpy(p + offsetof(L, addr), &e.addr, sizeof(L::addr));
    memcpy(p + offsetof(L, relay), &e.relay, sizeof(L::relay));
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

// An address given by the caller: IPv4 or IPv6 alone, "[IPv6]" with an
// optional port after it, or IPv4 with ":port".
bool ParseGiven(const char *text, tw::web::ClientIp &out) {
    std::string_view t(text);
    if (tw::web::ParseClientIp(t, out)) return true;
    if (t.starts_with('[')) {
        size_t close = t.find(']');
        return close != std::string_view::npos && tw::web::ParseClientIp(t.substr(1, close - 1), out);
    }
    return tw::web::ParseClientIp(t.substr(0, t.find(':')), out) && !out.v6;
}

}  // namespace

extern "C" {

int userlog_login(const char *user, signed char code, const char *address) {
    char path[TW_PATH_MAX + 16];
    if (!user || code == 0 || !HistoryPath(user, path, sizeof path)) return -1;
    Entry e{code, static_cast<int32_t>(tw::Now()), 0, 0};
    if (address) {
        // The access check passes the connecting peer (it also sets
        // REMOTE_ADDR to it): that entry takes the one client address, so
        // that the lock-out finds it behind a trusted proxy too. Another
        // address is filed as given (an IPv6 one under its key).
        tw::web::ClientIp given, peer;
        const char *remote = getenv("REMOTE_ADDR");
        if (!ParseGiven(address, given))
            e.addr = 0;
        else if (remote && ParseGiven(remote, peer) && peer == given)
            e.addr = TW_ClientAddr(&e.relay);
        else
            e.addr = tw::web::StoredForm(given);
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
