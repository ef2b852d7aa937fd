// Fixture of the administrator tests: two domain directories, the paths of
// the administrator files, the FCL and the VDLs, record builders, and the
// log the MAA and MAU calls write.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "domains_fixture.h"
#include "foundation/host/clock.h"

namespace domtest {

inline MAA_FCL_REC Fcl(const char *id, std::initializer_list<std::pair<int, int>> bits) {
    MAA_FCL_REC r;
    memset(&r, 0, sizeof r);
    snprintf(r.id, sizeof r.id, "%s", id);
    for (auto [bit, flags] : bits) r.flags[bit] = static_cast<uint8_t>(flags);
    return r;
}

class AdminTest : public DomainsTest {
protected:
    void SetUp() override {
        DomainsTest::SetUp();
        for (int kind = MAA_ENV_ADMIN_FILE_NAME; kind <= MAA_ENV_VDL_DIR; ++kind) ASSERT_EQ(MAA_EnvSet(kind, ""), 0);
        unsetenv("REMOTE_ADDR");
        ASSERT_EQ(MakeDomainDir("example.test", nullptr), 0);
        ASSERT_EQ(MakeDomainDir("localdomain", nullptr), 0);
        twtest::MakeDirs(root.path("etc/vdl"));
        strcpy(session.my_domain, "example.test");
        tw::PinNowForTest(0x60000000);
    }
    void TearDown() override { tw::PinNowForTest(0); }

    static std::string DomainDir(const char *domain) {
        char dir[TW_PATH_MAX];
        EXPECT_EQ(GetDomainDir(domain, dir), 0);
        return dir;
    }
    static std::string AdminFile(const char *domain) { return DomainDir(domain) + "/admin"; }
    std::string MaaLog() const {
        std::string p = root.path("log/maa.log");
        return twtest::Exists(p) ? twtest::ReadFile(p) : "";
    }
    // The addresses and levels stored in a domain's administrator file.
    static std::vector<std::pair<std::string, int32_t>> Admins(const char *domain) {
        std::vector<std::pair<std::string, int32_t>> out;
        for (const std::string &r : Records(AdminFile(domain), MAA_ADMIN_REC_SIZE))
            out.emplace_back(Field(r, 0, MAA_ADDR_SIZE), Word(r, 128));
        return out;
    }
};

}  // namespace domtest
