// Session creation interrupted at every write point (killed, torn at a page
// boundary, or failed). The file is replaced whole, so an independent
// reading of its bytes must find the old record list or the new one (the
// new record first, every older record kept and invalidated), each
// invariant of session_format.h holding; and the read path must agree:
// the old keys check as valid before the creation and invalid after it.
// The same for a check that touches its record and for a clear; and a
// worker creating, checking and clearing sessions killed with SIGKILL at
// random moments loses no session and revives no cleared one (more
// rounds: TW_SOAK_SECONDS or TW_SOAK_ROUNDS, scripts/soak).
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <random>
#include <unistd.h>

#include "account_check.h"
#include "crash_points.h"
#include "foundation/host/clock.h"
#include "foundation/host/le_bytes.h"
#include "soak.h"
#include "web/session_format.h"
#include "web_fixture.h"

namespace {

using tw::web::SessionLayout;
using twtest::CrashRun;
using twtest::KindName;

constexpr const char *kUser = "alice@example.test";
constexpr int64_t kNow = 1700000000;
constexpr size_t kRec = tw::web::kRecordSize, kHead = tw::web::kHeaderSize;

uint32_t Le32(const std::string &rec, size_t off) { return tw::LoadLE32(reinterpret_cast<const uint8_t *>(rec.data()) + off); }

// Every invariant of the file's bytes; the records in `recs`. Empty when
// all hold.
std::string CheckInvariants(const std::string &file, std::vector<std::string> &recs) {
    recs.clear();
    if (file.size() < kHead || static_cast<uint8_t>(file[0]) != (MUSER_SESS_FILE_MARK & 0xFF) ||
        static_cast<uint8_t>(file[1]) != (MUSER_SESS_FILE_MARK >> 8))
        return "I1: no mark";
    if ((file.size() - kHead) % kRec != 0) return "I2: " + std::to_string(file.size()) + " bytes";
    std::string bad;
    for (size_t off = kHead; off < file.size(); off += kRec) {
        std::string rec = file.substr(off, kRec);
        recs.push_back(rec);
        if (Le32(rec, offsetof(SessionLayout, last_access)) == 0) continue;
        const char *head = rec.data() + offsetof(SessionLayout, key_prefix);
        bool ok = head[0] == '$' && head[9] == '.';
        for (int i = 1; i < 9; ++i) ok = ok && isxdigit(static_cast<unsigned char>(head[i]));
        if (!ok) bad += "I3: record " + std::to_string(recs.size() - 1) + " has a bad key head\n";
    }
    return bad;
}

class SessionCrash : public webtest::WebTest {
protected:
    void SetUp() override {
        WebTest::SetUp();
        StartRequest(kUser, kNow);
    }
    std::string File() const { return HomeOf(kUser) + "/.sessions"; }
    // Twelve sessions that stay valid: the file crosses its first page, so
    // a torn write of it in place would show.
    void CreateTwelve(std::vector<std::string> &keys) {
        for (int i = 0; i < 12; ++i) {
            const char *k = MUSER_SessCreate(kUser, MUSER_SESS_MULTI);
            ASSERT_NE(k, nullptr);
            keys.push_back(k);
        }
    }
};

TEST_F(SessionCrash, CreateEveryWritePoint) {
    std::vector<std::string> keys;
    ASSERT_NO_FATAL_FAILURE(CreateTwelve(keys));
    const std::string old_file = twtest::ReadFile(File());
    ASSERT_GT(old_file.size(), 4096u);
    std::vector<std::string> old_recs;
    ASSERT_EQ(CheckInvariants(old_file, old_recs), "");
    const twtest::Tree before = twtest::ReadTree(root.dir());

    auto reset = [&] { twtest::RestoreTree(root.dir(), before); };
    auto op = [&] { return MUSER_SessCreate(kUser, 0) ? 0 : 1; };
    long points = twtest::ForEachWritePoint(reset, op, [&](const CrashRun &run) {
        std::string at = std::string(KindName(run.kind)) + " at write " + std::to_string(run.point);
        std::string file = twtest::ReadFile(File());
        std::vector<std::string> recs;
        ASSERT_EQ(CheckInvariants(file, recs), "") << at;
        bool old_state = file == old_file;
        if (!old_state) {
            // I5: the new record first, then every older one, invalidated.
            ASSERT_EQ(recs.size(), old_recs.size() + 1) << at;
            EXPECT_EQ(Le32(recs[0], offsetof(SessionLayout, state)), 0u) << at;
            EXPECT_EQ(Le32(recs[0], offsetof(SessionLayout, last_access)), uint32_t(kNow)) << at;
            for (size_t i = 0; i < old_recs.size(); ++i) {
                std::string want = old_recs[i];
                want[offsetof(SessionLayout, state)] |= 1;
                EXPECT_EQ(recs[i + 1], want) << at << ": record " << i + 1;
            }
        }
        if (run.kind == tw::fault::kFail) {
            EXPECT_EQ(run.status == 0, !old_state) << at << ": the result tells what happened";
            for (const std::string &f : twtest::NewFiles(before, twtest::ReadTree(root.dir())))
                EXPECT_EQ(f, "log/error.log") << at << ": a temporary file left";
        }
        // The read path agrees with the bytes.
        for (const std::string &k : keys)
            EXPECT_EQ(MUSER_SessCheck(kUser, k.c_str(), 0), old_state ? MUSER_SESS_OK : MUSER_SESS_INVALID) << at;
    });
    EXPECT_GE(points, 3) << "temporary file write, fsync, rename";
}

TEST_F(SessionCrash, TouchAndClearEveryWritePoint) {
    std::vector<std::string> keys;
    ASSERT_NO_FATAL_FAILURE(CreateTwelve(keys));
    // The last record crosses the file's first page.
    const std::string target = keys.back(), other = keys.front();
    const std::string old_file = twtest::ReadFile(File());
    const twtest::Tree before = twtest::ReadTree(root.dir());
    auto reset = [&] { twtest::RestoreTree(root.dir(), before); };
    struct Case {
        const char *what;
        std::function<int()> op;
        int target_after;  // what the target key checks as in the new state
    } cases[] = {
        {"touch", [&] {
             tw::PinNowForTest(kNow + 60);
             return MUSER_SessCheck(kUser, target.c_str(), MUSER_SESS_TOUCH) == MUSER_SESS_OK ? 0 : 1;
         }, MUSER_SESS_OK},
        {"clear", [&] { return MUSER_SessClear(kUser, target.c_str()) == MUSER_SESS_OK ? 0 : 1; },
         MUSER_SESS_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        ASSERT_EQ(twtest::RunInChild(c.op), 0);
        const std::string new_file = twtest::ReadFile(File());
        ASSERT_NE(new_file, old_file);
        twtest::ForEachWritePoint(reset, c.op, [&](const CrashRun &run) {
            std::string at = std::string(KindName(run.kind)) + " at write " + std::to_string(run.point);
            std::string file = twtest::ReadFile(File());
            std::vector<std::string> recs;
            ASSERT_EQ(CheckInvariants(file, recs), "") << at;
            ASSERT_TRUE(file == old_file || file == new_file) << at << ": neither the old file nor the new one";
            if (run.kind == tw::fault::kFail && c.target_after == MUSER_SESS_INVALID) {
                EXPECT_EQ(run.status == 0, file == new_file) << at << ": the result tells what happened";
            }
            if (run.kind == tw::fault::kFail) {
                EXPECT_EQ(twtest::StrayTempFiles(root.dir()).size(), 0u) << at << ": a temporary file left";
            }
            EXPECT_EQ(MUSER_SessCheck(kUser, target.c_str(), 0), file == old_file ? MUSER_SESS_OK : c.target_after) << at;
            EXPECT_EQ(MUSER_SessCheck(kUser, other.c_str(), 0), MUSER_SESS_OK) << at;
        });
    }
}

// One worker: creates, checks (touching) and clears sessions until
// killed, writing each call to the journal before it starts ("c", "t key",
// "x key") and after it ends ("C key", "T key", "X key"), one write(2) a
// line. Answers that contradict the store end it with 1.
int SessionWorker(unsigned seed, const std::string &journal) {
    std::mt19937 rng(seed);
    int fd = open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    auto note = [fd](const std::string &line) { return write(fd, (line + "\n").data(), line.size() + 1) > 0; };
    std::vector<std::string> live;
    for (;;) {
        unsigned pick = rng() % 4;
        if (live.empty() || pick == 0) {
            note("c");
            const char *k = MUSER_SessCreate(kUser, MUSER_SESS_MULTI);
            if (!k) return 1;
            live.push_back(k);
            note("C " + live.back());
        } else if (pick == 1) {
            size_t i = rng() % live.size();
            std::string key = live[i];
            live.erase(live.begin() + long(i));
            note("x " + key);
            if (MUSER_SessClear(kUser, key.c_str()) != MUSER_SESS_OK) return 1;
            note("X " + key);
        } else {
            std::string key = live[rng() % live.size()];
            note("t " + key);
            if (MUSER_SessCheck(kUser, key.c_str(), MUSER_SESS_TOUCH | MUSER_SESS_CHECKIP) != MUSER_SESS_OK) return 1;
            note("T " + key);
        }
    }
}

TEST_F(SessionCrash, SessionLoopsKilledAtRandomMoments) {
    std::mt19937 rng(3);
    const std::string journal = root.path("journal");
    twtest::SoakLoop loop("sessions", 10);
    while (loop.Next()) {
        std::string where = "round " + std::to_string(loop.round());
        unlink(File().c_str());
        unlink(journal.c_str());
        unsigned seed = rng();
        twtest::Child worker([&, seed] { return SessionWorker(seed, journal); });
        usleep(10000 + rng() % 150000);
        EXPECT_EQ(worker.Kill(SIGKILL), twtest::kKilledStatus) << where << ": the worker met a wrong answer";

        // Replay: keys created and not being cleared must check valid;
        // cleared ones invalid; the one whose clear was cut short either.
        std::string text = twtest::ReadFile(journal);
        std::map<std::string, char> keys;  // key -> 'C' live, 'x' clearing, 'X' cleared
        size_t created = 0;
        bool creating = false;
        for (size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
            std::string line = text.substr(pos, nl - pos);
            std::string key = line.size() > 2 ? line.substr(2) : "";
            creating = line[0] == 'c';
            if (line[0] == 'C') {
                keys[key] = 'C';
                ++created;
            }
            if (line[0] == 'x' || line[0] == 'X') keys[key] = line[0];
        }
        std::string file = twtest::Exists(File()) ? twtest::ReadFile(File()) : "";
        std::vector<std::string> recs;
        if (!file.empty() || created > 0) {
            ASSERT_EQ(CheckInvariants(file, recs), "") << where;
        }
        // Cleared records stay (none is due for purge at this time), so
        // the count is exact but for a creation cut short.
        EXPECT_TRUE(recs.size() == created || (creating && recs.size() == created + 1))
            << where << ": " << recs.size() << " records, " << created << " created";
        for (const auto &[key, state] : keys) {
            int rc = MUSER_SessCheck(kUser, key.c_str(), 0);
            int want = state == 'C' ? MUSER_SESS_OK : MUSER_SESS_INVALID;
            if (state == 'x' && rc == MUSER_SESS_OK) want = rc;  // its clear was cut short
            EXPECT_EQ(rc, want) << where << ": " << (state == 'C' ? "lost " : "cleared ") << key;
        }
        // What the kill left does not stop the next creation.
        const char *k = MUSER_SessCreate(kUser, MUSER_SESS_MULTI);
        ASSERT_NE(k, nullptr) << where;
        EXPECT_EQ(MUSER_SessCheck(kUser, k, 0), MUSER_SESS_OK) << where;
        for (const std::string &tmp : twtest::StrayTempFiles(root.dir())) unlink(root.path(tmp).c_str());
        if (HasFailure() && !getenv("TW_SOAK_SECONDS")) break;
    }
}

}  // namespace
