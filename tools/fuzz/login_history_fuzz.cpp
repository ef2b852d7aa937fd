// libFuzzer target: arbitrary bytes as a user's login history
// "userlogin.log" (100 successes, then 100 failures, 16 bytes each).
//
// The readers are held against a reading of the entries by offset: the
// last login is the newest earlier success of code 1 or 3, the last tries
// are the newest entry of each list, and a file too short for what a
// reader needs reads as no login. The lock-out decision is a level in 0..3
// that never locks for more retries than the 100 failures the file can
// hold, and a lock for n retries implies one for fewer. Reading never
// changes the file. Recording a success and a failure shifts exactly
// their own list by one entry, puts the new entry last, keeps the other
// list and the bytes after the 3,200, and the last tries then read them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tools/fuzz/fuzz_home.h"
#include "tarnwick_web.h"

namespace {

constexpr size_t kEntry = 16;
constexpr size_t kList = 100 * kEntry;
constexpr size_t kFile = 2 * kList;

int8_t Code(const std::string &f, int i) { return static_cast<int8_t>(f[static_cast<size_t>(i) * kEntry]); }
time_t Time(const std::string &f, int i) {
    return static_cast<int32_t>(fuzzhome::Le32(reinterpret_cast<const uint8_t *>(f.data() + i * kEntry + 4)));
}

// An entry recorded now for 192.0.2.9 as the client gave it.
void CheckNewEntry(const std::string &f, int i, int8_t code, time_t before, time_t after) {
    FUZZ_CHECK(Code(f, i) == code);
    FUZZ_CHECK(Time(f, i) >= before && Time(f, i) <= after);
    FUZZ_CHECK(f.compare(static_cast<size_t>(i) * kEntry + 8, 4, "\xc0\x00\x02\x09", 4) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (fuzzhome::Setup(), setenv("REMOTE_ADDR", "192.0.2.7", 1), true);
    (void)ready;
    const std::string path = fuzzhome::HomeFile("userlogin.log");
    const std::string input(reinterpret_cast<const char *>(data), size);
    FUZZ_CHECK(fuzzhome::WriteBytes(path, data, size));

    time_t want_last = 0;
    for (int i = 98; i >= 0 && size >= kList; --i) {
        if (Code(input, i) == 1 || Code(input, i) == 3) {
            want_last = Time(input, i);
            break;
        }
    }
    FUZZ_CHECK(getlast_login(fuzzhome::kUser) == want_last);

    time_t ok = -7, bad = -7;
    const time_t last = getlast_try(fuzzhome::kUser, &ok, &bad);
    if (size >= kFile) {
        FUZZ_CHECK(ok == Time(input, 99) && bad == Time(input, 199) && last == (ok > bad ? ok : bad));
    } else {
        FUZZ_CHECK(last == 0 && ok == -7 && bad == -7);
    }

    int previous = 1;
    for (int retries : {1, 2, 3, 5, 20, 100, 101}) {
        const int level = check_attack(fuzzhome::kUser, 600, 3600, retries);
        FUZZ_CHECK(level >= 0 && level <= 3);
        if (size < kFile || retries > 100) FUZZ_CHECK(level == 0);
        if (!previous) FUZZ_CHECK(level == 0);
        previous = level;
    }
    FUZZ_CHECK(check_attack(fuzzhome::kUser, 0, 3600, 1) == 0);
    FUZZ_CHECK(twtest::ReadFile(path) == input);

    // A success, then a failure.
    std::string padded = input.size() >= kFile ? input : input + std::string(kFile - input.size(), '\0');
    const time_t t0 = time(nullptr);
    FUZZ_CHECK(userlog_login(fuzzhome::kUser, 1, "192.0.2.9") == 0);
    FUZZ_CHECK(userlog_login(fuzzhome::kUser, 64, "192.0.2.9") == 0);
    const time_t t1 = time(nullptr);
    const std::string now = twtest::ReadFile(path);
    FUZZ_CHECK(now.size() == padded.size());
    FUZZ_CHECK(now.compare(0, 99 * kEntry, padded, kEntry, 99 * kEntry) == 0);
    CheckNewEntry(now, 99, 1, t0, t1);
    FUZZ_CHECK(now.compare(kList, 99 * kEntry, padded, kList + kEntry, 99 * kEntry) == 0);
    CheckNewEntry(now, 199, 64, t0, t1);
    FUZZ_CHECK(now.compare(kFile, std::string::npos, padded, kFile, std::string::npos) == 0);
    const time_t newest = getlast_try(fuzzhome::kUser, &ok, &bad);
    FUZZ_CHECK(ok == Time(now, 99) && bad == Time(now, 199) && newest == (ok > bad ? ok : bad));
    return 0;
}
