// The domain table under stress: two processes adding domains and hosts at
// once lose no record and leave both tables sorted; an insert killed, torn
// or failed at every write leaves the old table or the new one, and the
// next writer carries on from it.
#include "domains_fixture.h"

#include <algorithm>
#include <set>

#include "crash_points.h"

namespace {

using domtest::AddDomain;
using domtest::AddHost;
using domtest::Dom;
using twtest::CrashRun;
using twtest::KindName;
using Strings = std::vector<std::string>;

class Stress : public domtest::DomainsTest {};

std::string Name(const char *kind, int i, char who) {
    char buf[32];
    snprintf(buf, sizeof buf, "%s%03d-%c.test", kind, i, who);
    return buf;
}

TEST_F(Stress, TwoProcessesAddingAtOnceLoseNothing) {
    constexpr int kEach = 200;
    twtest::Pipe go;
    // One process adds in ascending order (mostly appends), the other in
    // descending order (inserts in the middle), interleaved by name.
    auto adder = [&](char who, bool ascending) {
        return [&go, who, ascending] {
            go.Receive();
            for (int j = 0; j < kEach; ++j) {
                int i = ascending ? j : kEach - 1 - j;
                std::string d = Name("d", i, who), h = Name("h", i, who);
                if (AddDomain(d.c_str(), h.c_str()) != 0) return 1;
                if (AddHost(h.c_str(), d.c_str()) != 0) return 2;
            }
            return 0;
        };
    };
    twtest::Child a(adder('a', true)), b(adder('b', false));
    go.Release(2);
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);

    for (const auto &[what, names] : {std::pair{"d", DomainNames()}, std::pair{"h", HostNames()}}) {
        SCOPED_TRACE(what);
        std::set<std::string> want;
        for (int i = 0; i < kEach; ++i)
            for (char who : {'a', 'b'}) want.insert(Name(what, i, who));
        EXPECT_EQ(names.size(), want.size());
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want);
    }
    char domain[DOMAIN_NAME_SIZE];
    EXPECT_EQ(HostToDomain("H123-B.test", domain, nullptr), 0);
    EXPECT_STREQ(domain, "d123-b.test");
}

TEST_F(Stress, InsertAtEveryWritePointLeavesTheOldOrTheNewTable) {
    // 28 records end at byte 4,032, so an append crosses a page boundary
    // and a torn append leaves part of a record behind.
    for (int i = 0; i < 28; ++i) ASSERT_EQ(AddDomain(Name("m", i, 'x').c_str()), 0);
    const twtest::Tree start = twtest::ReadTree(root.dir());
    const std::string old_table = twtest::ReadFile(DomainTable());

    struct Case {
        const char *name;
        const char *domain;
    };
    const Case cases[] = {{"middle insert", "m010-y.test"}, {"append", "z-last.test"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        twtest::RestoreTree(root.dir(), start);
        ASSERT_EQ(AddDomain(c.domain), 0);
        const std::string new_table = twtest::ReadFile(DomainTable());
        auto reset = [&] { twtest::RestoreTree(root.dir(), start); };
        auto op = [&] { return AddDomain(c.domain) == 0 ? 0 : 1; };
        int tails = 0;
        long points = twtest::ForEachWritePoint(reset, op, [&](const CrashRun &run) {
            std::string at = std::string(KindName(run.kind)) + " at write " + std::to_string(run.point);
            std::string bytes = twtest::ReadFile(DomainTable());
            // T1/T4: the whole records are the old table or the new one.
            std::string whole = bytes.substr(0, bytes.size() - bytes.size() % DOMAIN_REC_SIZE);
            if (whole.size() != bytes.size()) ++tails;
            ASSERT_TRUE(whole == old_table || whole == new_table) << at;
            if (run.kind == tw::fault::kFail) {
                EXPECT_EQ(whole, run.status == 0 ? new_table : old_table) << at << ": as reported";
                EXPECT_EQ(bytes, whole) << at << ": a failed write leaves no tail";
            }
            DomainRecord *all = nullptr;
            int count = DomainTableLoad(&all);
            DomainTableClose(all);
            EXPECT_EQ(size_t(count) * DOMAIN_REC_SIZE, whole.size()) << at;

            // The next writer starts from what is there and cuts any tail.
            ASSERT_EQ(AddDomain("zz-after.test"), 0) << at;
            Strings names = DomainNames();
            EXPECT_EQ(SizeOf(DomainTable()) % DOMAIN_REC_SIZE, 0) << at;
            EXPECT_EQ(names.size(), whole.size() / DOMAIN_REC_SIZE + 1) << at;
            EXPECT_TRUE(std::adjacent_find(names.begin(), names.end(), std::greater_equal<>()) == names.end())
                << at << ": strictly sorted";
            EXPECT_EQ(names.back(), "zz-after.test") << at;
        });
        EXPECT_GE(points, 2) << "at least the record's write and its sync";
        if (strcmp(c.name, "append") == 0) {
            EXPECT_GT(tails, 0) << "a torn append was among the runs";
        }
    }
}

}  // namespace
