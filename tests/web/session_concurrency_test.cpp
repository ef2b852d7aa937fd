// Several processes creating, checking and clearing sessions of one user
// at once: the file stays well formed and no valid session is lost.
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "web/user_session_internal.h"
#include "web_fixture.h"

namespace {

constexpr const char *kUser = "alice@example.test";

class SessionConcurrencyTest : public webtest::WebTest {};

TEST_F(SessionConcurrencyTest, ParallelCreateCheckClear) {
    AddUser(kUser);
    setenv("REMOTE_ADDR", "192.0.2.7", 1);
    constexpr int kProcs = 4, kRounds = 25;
    std::vector<twtest::Child> kids;
    for (int p = 0; p < kProcs; ++p) {
        std::string out = root.path("keys." + std::to_string(p));
        kids.emplace_back([&] {
            FILE *fp = fopen(out.c_str(), "w");
            int bad = 0;
            for (int i = 0; i < kRounds; ++i) {
                const char *k = MUSER_SessCreate(kUser, MUSER_SESS_MULTI);
                if (!k) {
                    ++bad;
                    continue;
                }
                std::string key = k;
                if (MUSER_SessCheck(kUser, key.c_str(), MUSER_SESS_TOUCH | MUSER_SESS_CHECKIP) != MUSER_SESS_OK) ++bad;
                if (i % 3 == 0) {
                    if (MUSER_SessClear(kUser, key.c_str()) != MUSER_SESS_OK) ++bad;
                    if (MUSER_SessCheck(kUser, key.c_str(), 0) != MUSER_SESS_INVALID) ++bad;
                } else {
                    fprintf(fp, "%s\n", key.c_str());
                }
            }
            fclose(fp);
            return bad > 0 ? 1 : 0;
        });
    }
    for (twtest::Child &kid : kids) EXPECT_EQ(kid.Wait(), 0);

    std::string f = twtest::ReadFile(HomeOf(kUser) + "/.sessions");
    ASSERT_GE(f.size(), 2u);
    EXPECT_EQ(f.substr(0, 2), "V2");
    EXPECT_EQ((f.size() - 2) % 348, 0u);
    EXPECT_EQ((f.size() - 2) / 348, static_cast<size_t>(kProcs * kRounds));
    int live = 0;
    for (int p = 0; p < kProcs; ++p) {
        std::string keys = twtest::ReadFile(root.path("keys." + std::to_string(p)));
        size_t start = 0;
        while (start < keys.size()) {
            size_t nl = keys.find('\n', start);
            std::string key = keys.substr(start, nl - start);
            start = nl + 1;
            EXPECT_EQ(MUSER_SessCheck(kUser, key.c_str(), 0), MUSER_SESS_OK) << key;
            ++live;
        }
    }
    EXPECT_EQ(live, kProcs * (kRounds - (kRounds + 2) / 3));
}

}  // namespace
