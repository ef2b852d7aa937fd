// Several processes creating, checking and clearing sessions of a few
// users at once: every file stays well formed, no valid session is lost,
// none cleared comes back, and no creation is lost or doubled (each user's
// file holds exactly one record per creation). Eight processes; more
// operations each with TW_SOAK_OPS (scripts/soak).
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "soak.h"
#include "web/user_session_internal.h"
#include "web_fixture.h"

namespace {

constexpr int kUsers = 4;

std::string User(int u) { return "user" + std::to_string(u) + "@example.test"; }

class SessionConcurrencyTest : public webtest::WebTest {};

TEST_F(SessionConcurrencyTest, ParallelCreateCheckClear) {
    for (int u = 0; u < kUsers; ++u) AddUser(User(u));
    setenv("REMOTE_ADDR", "192.0.2.7", 1);
    tw::PinNowForTest(1700000000);  // no record comes due for purge
    constexpr int kProcs = 8;
    const int ops = twtest::StressOps(25);
    // Each process writes one line per creation: "<user> <key> <L|X>", X
    // when it cleared the key again.
    std::vector<twtest::Child> kids;
    twtest::Pipe go;
    for (int p = 0; p < kProcs; ++p) {
        std::string out = root.path("keys." + std::to_string(p));
        kids.emplace_back([&, out, p] {
            go.Receive();
            FILE *fp = fopen(out.c_str(), "w");
            int bad = 0;
            for (int i = 0; i < ops; ++i) {
                std::string user = User((p + i) % kUsers);
                const char *k = MUSER_SessCreate(user.c_str(), MUSER_SESS_MULTI);
                if (!k) {
                    ++bad;
                    continue;
                }
                std::string key = k;
                if (MUSER_SessCheck(user.c_str(), key.c_str(), MUSER_SESS_TOUCH | MUSER_SESS_CHECKIP) != MUSER_SESS_OK)
                    ++bad;
                bool clear = i % 3 == 0;
                if (clear && MUSER_SessClear(user.c_str(), key.c_str()) != MUSER_SESS_OK) ++bad;
                fprintf(fp, "%s %s %c\n", user.c_str(), key.c_str(), clear ? 'X' : 'L');
            }
            fclose(fp);
            return bad > 0 ? 1 : 0;
        });
    }
    go.Release(kProcs);
    for (twtest::Child &kid : kids) EXPECT_EQ(kid.Wait(), 0);

    std::vector<size_t> created(kUsers);
    long lost = 0, revived = 0;
    for (int p = 0; p < kProcs; ++p) {
        FILE *fp = fopen(root.path("keys." + std::to_string(p)).c_str(), "r");
        ASSERT_NE(fp, nullptr);
        char user[64], key[256], state;
        while (fscanf(fp, "%63s %255s %c", user, key, &state) == 3) {
            ++created[size_t(user[4] - '0')];
            int rc = MUSER_SessCheck(user, key, 0);
            if (state == 'L' && rc != MUSER_SESS_OK) ++lost;
            if (state == 'X' && rc != MUSER_SESS_INVALID) ++revived;
        }
        fclose(fp);
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(revived, 0);
    long doubled = 0;
    size_t total = 0;
    for (int u = 0; u < kUsers; ++u) {
        std::string f = twtest::ReadFile(HomeOf(User(u)) + "/.sessions");
        ASSERT_GE(f.size(), 2u);
        EXPECT_EQ(f.substr(0, 2), "V2");
        EXPECT_EQ((f.size() - 2) % 348, 0u);
        size_t records = (f.size() - 2) / 348;
        EXPECT_EQ(records, created[size_t(u)]) << User(u);
        if (records > created[size_t(u)]) doubled += long(records - created[size_t(u)]);
        if (records < created[size_t(u)]) lost += long(created[size_t(u)] - records);
        total += created[size_t(u)];
    }
    EXPECT_EQ(total, size_t(kProcs) * size_t(ops)) << "a creation failed";
    twtest::ReportStress("sessions", kProcs, ops, lost + revived, doubled);
}

}  // namespace
