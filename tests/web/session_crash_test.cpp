// Session creation interrupted at every write point (killed, torn at a page
// boundary, or failed). The file is replaced whole, so an independent
// reading of its bytes must find the old record list or the new one (the
// new record first, every older record kept and invalidated), each
// invariant of session_format.h holding; and the read path must agree:
// the old keys check as valid before the creation and invalid after it.
#include <cctype>

#include "crash_points.h"
#include "foundation/host/clock.h"
#include "foundation/host/le_bytes.h"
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
};

TEST_F(SessionCrash, CreateEveryWritePoint) {
    // Twelve sessions that stay valid: the file crosses its first page, so
    // a torn write of it in place would show.
    std::vector<std::string> keys;
    for (int i = 0; i < 12; ++i) {
        const char *k = MUSER_SessCreate(kUser, MUSER_SESS_MULTI);
        ASSERT_NE(k, nullptr);
        keys.push_back(k);
    }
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

}  // namespace
