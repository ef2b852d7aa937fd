// Readers over damaged block headers: a read-only handle answers what the
// slots hold (never reading or sorting past its buffers), and the next
// writer restores the header.
#include <climits>

#include "midx_test_util.h"
#include "tw_test.h"

namespace {

using midxtest::Rec;

constexpr uint32_t kBusy = 0x59535542u;  // header word 0 during a delete or update

class MidxDamage : public twtest::RootTest {
protected:
    std::string path = root.path("usr/inbox.DIR");

    // Two blocks (2016 + 84 slots), with deleted slots (two in each) and flags.
    void SetUp() override {
        std::vector<MIDX_REC> recs;
        const uint32_t flags[] = {0, 0x80, 0x110, 0x10, 0x100};
        for (int i = 0; i < 2100; ++i)
            recs.push_back(Rec("m" + std::to_string(i), (i * 7919) % 5000 - 100, flags[i % 5], 10 + i % 13));
        MIDX_HANDLE w;
        ASSERT_EQ(MIDX_Open(&w, path.c_str(), MIDX_MODE_WRITE), 0);
        ASSERT_EQ(MIDX_Recreate(&w, recs.data(), int(recs.size())), 0);
        for (const char *id : {"5_m5", "2000_m2000", "2050_m2050", "2099_m2099"}) ASSERT_EQ(MIDX_RecDel(&w, id), 0);
        MIDX_Close(&w);
    }

    static void SetWord(std::string &f, int64_t off, int32_t v) {
        for (int i = 0; i < 4; ++i) f[size_t(off + i)] = char(uint32_t(v) >> (8 * i));
    }

    // Empty when equal, else the text around the first difference (the
    // answers are long lists).
    static std::string FirstDifference(const std::string &got, const std::string &want) {
        size_t i = 0;
        while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
        if (i == got.size() && i == want.size()) return "";
        const size_t from = i < 80 ? 0 : i - 80;
        return "got ..." + got.substr(from, 160) + "...\nwant ..." + want.substr(from, 160) + "...";
    }

    // Every reader's answer on a read-only handle, as one comparable text.
    std::string Answers() {
        MIDX_HANDLE h;
        EXPECT_EQ(MIDX_Open(&h, path.c_str(), MIDX_MODE_RDONLY), 0);
        std::string s;
        auto names = [&](int rc, MIDX_REC *list, int count) {
            s += " rc=" + std::to_string(rc) + ":";
            for (int i = 0; i < count; ++i) s += std::to_string(list[i].index) + list[i].name + ",";
            free(list);
        };
        auto info_text = [&](const MIDX_INFO &i) {
            s += " info " + std::to_string(i.count) + "/" + std::to_string(i.size);
            for (int k = 0; k < 32; ++k) s += k == 26 ? "" : "," + std::to_string(i.flagcount[k]);
        };
        MIDX_INFO info;
        s += "InfoGet " + std::to_string(MIDX_InfoGet(&h, &info, MFILE_LOCK_SH));
        info_text(info);
        MIDX_REC *list = nullptr;
        int count = 0, total = 0, pages = 0;
        int rc = MIDX_RecListGet(&h, &list, &count, &info);
        names(rc, list, count);
        info_text(info);
        for (int sort : {0, MIDX_SORT_NEWEST, MIDX_SORT_OLDEST}) {
            for (int filter : {0, 0x80, -0x10}) {
                s += "\nrange " + std::to_string(sort) + "/" + std::to_string(filter);
                rc = MIDX_RecListGetByRange(&h, 0, 4000, sort, filter, &list, &count, &total);
                names(rc, list, count);
                s += " total " + std::to_string(total);
                rc = MIDX_RecListGetByRange(&h, 2090, 2200, sort, filter, &list, &count, &total);
                names(rc, list, count);
            }
            rc = MIDX_RecListGetByPage(&h, 3, 20, sort, &list, &count, &pages, &total);
            s += "\npage " + std::to_string(pages) + "/" + std::to_string(total);
            names(rc, list, count);
        }
        s += "\ntime";
        rc = MIDX_RecListGetByTime(&h, 100, 900, 0x10, &list, &count);
        names(rc, list, count);
        MIDX_REC got;
        for (const char *id : {"2_m2", "2098_m2098", "@_m2010", "5_m5"}) {
            rc = MIDX_RecGet(&h, id, &got);
            s += std::string("\nget ") + id + " " + std::to_string(rc) + " " + (rc == 0 ? got.name : "");
        }
        MIDX_Close(&h);
        return s;
    }
};

// Each damaged header: every reader gives the sound index's answers (the
// block is counted from its slots), and the next writer's open puts the
// file back byte for byte.
TEST_F(MidxDamage, DamagedHeadersReadAsTheirSlotsAndAreRestored) {
    const std::string sound = twtest::ReadFile(path), want = Answers();
    ASSERT_NE(want.find("info 2096/"), std::string::npos) << want;
    const int64_t b1 = MIDX_BLOCK_SIZE;
    const struct {
        const char *what;
        std::vector<std::pair<int64_t, int32_t>> words;  // file offset, value
    } cases[] = {
        {"more deleted than used (last block)", {{b1 + 8, 90}}},
        {"more deleted than used (first block)", {{8, 3000}}},
        {"deleted negative", {{b1 + 8, -1}}},
        {"count negative", {{b1 + 4, -5}}},
        {"count above the slots present", {{b1 + 4, 2000}}},
        {"full block counting fewer slots", {{4, 100}}},
        {"count minus deleted overflows", {{4, INT_MAX}, {8, INT_MIN}}},
        {"deleted at the minimum", {{b1 + 8, INT_MIN}}},
        {"flag counters overflow their sum", {{32 + 4 * 7, INT_MAX}, {b1 + 32 + 4 * 7, INT_MAX}}},
        {"flag counter negative", {{b1 + 32 + 4 * 4, -2}}},
        {"busy with stale counters", {{0, int32_t(kBusy)}, {8, 0}, {12, 12345}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string f = sound;
        for (const auto &[off, v] : c.words) SetWord(f, off, v);
        twtest::WriteFile(path, f, 0600);
        EXPECT_EQ(FirstDifference(Answers(), want), "");
        EXPECT_EQ(twtest::ReadFile(path), f) << "a reader never writes";

        MIDX_HANDLE w;
        ASSERT_EQ(MIDX_Open(&w, path.c_str(), MIDX_MODE_WRITE), 0);
        EXPECT_EQ(MIDX_Verify(&w), 0);
        MIDX_Close(&w);
        EXPECT_TRUE(twtest::ReadFile(path) == sound) << "header not restored";
        EXPECT_EQ(midxtest::CheckInvariants(path), "");
    }
}

// Block 1 cut inside its header and metadata: the summary still reads its
// header, and a header there that counts slots the block does not hold (or
// more deleted than used) adds nothing.
TEST_F(MidxDamage, BlockWithoutRecordsCountsNothing) {
    std::string f = twtest::ReadFile(path).substr(0, MIDX_BLOCK_SIZE + 4000);
    SetWord(f, MIDX_BLOCK_SIZE + 4, 84);
    SetWord(f, MIDX_BLOCK_SIZE + 8, 200);
    twtest::WriteFile(path, f, 0600);
    MIDX_HANDLE h;
    ASSERT_EQ(MIDX_Open(&h, path.c_str(), MIDX_MODE_RDONLY), 0);
    MIDX_INFO info;
    ASSERT_EQ(MIDX_InfoGet(&h, &info, 0), 0);
    EXPECT_EQ(info.count, 2014);  // block 0 alone: 2016 slots, two deleted
    MIDX_REC *list = nullptr;
    int count = 0, total = 0;
    EXPECT_EQ(MIDX_RecListGetByRange(&h, 0, 4000, MIDX_SORT_OLDEST, 0, &list, &count, &total), 2014);
    EXPECT_EQ(total, 2014);
    free(list);
    MIDX_Close(&h);
}

}  // namespace
