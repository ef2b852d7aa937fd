// Delivery: the record layout it fills, and durability — a delivery that
// fails at any write, truncation or flush adds no record and leaves no
// message file; one killed there never leaves a record without its file.
#include <unistd.h>

#include "crash_points.h"
#include "mailstore/delivery_format.h"
#include "mbx_fixture.h"

namespace {

using mbxtest::MbxTest;

TEST_F(MbxTest, DeliveryFillsTheDocumentedLayout) {
    MBX_HANDLE h;
    Open(&h, "@");
    std::string long_subject(300, 's');
    char id[32];
    ASSERT_EQ(MBX_Deliver(&h, "Body\n", 5, "ann@example.org", long_subject.c_str(), 1, 777, id), 0);
    MIDX_REC rec;
    ASSERT_EQ(MBX_IdxGet(&h, id, &rec), 0);
    EXPECT_EQ(rec.date, 777);
    EXPECT_EQ(rec.size, 5);
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(&rec);  // the file image on this host
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(raw + 36), 4), "TWD1");
    EXPECT_EQ(raw[40], 0x01);
    EXPECT_STREQ(reinterpret_cast<const char *>(raw + 44), "ann@example.org");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(raw + 140)), long_subject.substr(0, 111));
    EXPECT_EQ(raw[252], 0);
    EXPECT_EQ(raw[253], 0);
    EXPECT_STREQ(MBX_DeliveryKeyGet(&rec, 1), "ann@example.org");
    char *body = nullptr;
    int len = 0;
    ASSERT_EQ(MBX_MsgGet(&h, id, &body, &len), 0);
    EXPECT_EQ(std::string(body, len), "Body\n");
    free(body);
    MBX_Close(&h);
}

TEST_F(MbxTest, SeenBitIsReadAndChangedWithoutTouchingTheRest) {
    MBX_HANDLE h;
    Open(&h, "@");
    char id[32];
    ASSERT_EQ(MBX_Deliver(&h, "Body\n", 5, "ann@example.org", "Hi", 0, 777, id), 0);
    MIDX_REC before;
    ASSERT_EQ(MBX_IdxGet(&h, id, &before), 0);
    EXPECT_EQ(MBX_DeliverySeenGet(&before), 0);
    ASSERT_EQ(MBX_DeliverySeenSet(&h, id, 1), 0);
    MIDX_REC after;
    ASSERT_EQ(MBX_IdxGet(&h, id, &after), 0);
    EXPECT_EQ(MBX_DeliverySeenGet(&after), 1);
    // The summary counts read messages by the mirrored flag 0x100.
    const int seen_bit = MBX_MailFlagIdxGet(0x100);
    MIDX_INFO info;
    ASSERT_EQ(MBX_InfoGet(&h, &info), 0);
    EXPECT_EQ(info.flagcount[seen_bit], 1);
    // Only the seen bit and its flag changed: sender, subject, sort keys,
    // date stay.
    EXPECT_EQ(after.flags & 0x100u, 0x100u);
    after.flags &= ~0x100u;
    reinterpret_cast<uint8_t *>(&after)[40] &= static_cast<uint8_t>(~0x01);
    EXPECT_EQ(memcmp(&before, &after, offsetof(MIDX_REC, index)), 0);
    ASSERT_EQ(MBX_DeliverySeenSet(&h, id, 0), 0);
    ASSERT_EQ(MBX_IdxGet(&h, id, &after), 0);
    EXPECT_EQ(MBX_DeliverySeenGet(&after), 0);
    EXPECT_EQ(after.flags & 0x100u, 0u);
    ASSERT_EQ(MBX_InfoGet(&h, &info), 0);
    EXPECT_EQ(info.flagcount[seen_bit], 0);
    // A message delivered as seen is counted from the start.
    ASSERT_EQ(MBX_Deliver(&h, "Body\n", 5, "bob@example.org", "Ho", 1, 778, nullptr), 0);
    ASSERT_EQ(MBX_InfoGet(&h, &info), 0);
    EXPECT_EQ(info.flagcount[seen_bit], 1);
    EXPECT_EQ(MBX_DeliverySeenSet(&h, "0.nosuchfile", 1), MIDX_ENOTFOUND);
    MBX_Close(&h);

    MIDX_REC unmarked;
    memset(&unmarked, 0, sizeof unmarked);
    EXPECT_EQ(MBX_DeliverySeenGet(&unmarked), -1);
    MBX_HANDLE ro;
    ASSERT_EQ(MBX_Open(&ro, kUser, "@", MBX_FLAG_RDONLY), 0);
    EXPECT_EQ(MBX_DeliverySeenSet(&ro, id, 1), MBX_ERDONLY);
    MBX_Close(&ro);
}

TEST(MbxDeliveryLayout, UnmarkedRecordsSortAfterMarkedOnes) {
    auto rec = [](const char *sender) {
        MIDX_REC r;
        memset(&r, 0, sizeof r);
        if (sender) {
            memcpy(delivery::At(r, delivery::kMark), delivery::kMarkText, 4);
            strcpy(reinterpret_cast<char *>(delivery::At(r, delivery::kSender)), sender);
        }
        return r;
    };
    MIDX_REC a = rec("alice"), b = rec("Bob"), none = rec(nullptr), none2 = rec(nullptr);
    MIDX_REC unterminated = rec("x");
    memset(delivery::At(unterminated, delivery::kSender), 'x', delivery::kSenderSize);
    struct Case {
        const MIDX_REC *x, *y;
        int cmp;
    } cases[] = {{&a, &b, -1}, {&b, &a, 1}, {&a, &a, 0}, {&a, &none, -1},
                 {&none, &b, 1}, {&none, &none2, 0}, {&unterminated, &a, 1}};
    for (const Case &c : cases) EXPECT_EQ(MBX_DeliveryKeyCmp(c.x, c.y, 1), c.cmp);
    EXPECT_EQ(MBX_DeliveryKeyGet(&none, 2), nullptr);
    EXPECT_EQ(MBX_DeliveryKeyGet(&unterminated, 1), nullptr);
}

class MbxDurabilityTest : public MbxTest {
protected:
    int DeliverOne() {
        MBX_HANDLE h;
        if (MBX_Open(&h, kUser, "@.new", MBX_FLAG_WRITE) != 0) return 100;
        std::string body(10000, 'b');
        int rc = MBX_Deliver(&h, body.data(), body.size(), "s", "t", 0, 0, nullptr);
        MBX_Close(&h);
        return rc == 0 ? 0 : 1;
    }
    twtest::Tree start;
    void Reset() {
        twtest::RestoreTree(home, start);
        twtest::RemoveTree(home + "/MSGS");
    }
};

TEST_F(MbxDurabilityTest, FailedOrKilledDeliveryNeverLeavesARecordWithoutItsFile) {
    start = twtest::ReadTree(home);
    long points = twtest::ForEachWritePoint(
        [&] { Reset(); }, [&] { return DeliverOne(); },
        [&](const twtest::CrashRun &run) {
            std::string where = std::string(twtest::KindName(run.kind)) + " at " + std::to_string(run.point);
            MIDX_REC *list = nullptr;
            int n = 0;
            if (twtest::Exists(Idx("@.new"))) {
                ASSERT_EQ(MBX_IdxLoad(kUser, "@.new", &list, &n), 0) << where;
            }
            for (int i = 0; i < n; ++i) EXPECT_TRUE(twtest::Exists(MsgFile(list[i]))) << where;
            free(list);
            if (run.kind == tw::fault::kFail) {
                // Failed: nothing, or (a failure the delivery does not
                // depend on, such as the bucket hint) a complete delivery.
                EXPECT_EQ(static_cast<size_t>(n), MsgFiles().size()) << where;
                EXPECT_EQ(run.status == 0, n == 1) << where;
            } else {
                EXPECT_EQ(run.status, twtest::kKilledStatus) << where;
                EXPECT_LE(n, 1) << where;
            }
        },
        {tw::fault::kFail, tw::fault::kKill});
    // Message write, its flush, the bucket, "MSGS" and home syncs, the
    // index writes and the index flush: well over a handful.
    EXPECT_GE(points, 8);
}

TEST_F(MbxDurabilityTest, SyncSettingTurnsTheFlushesOff) {
    start = twtest::ReadTree(home);
    long with_sync = twtest::CountWritePoints([&] { Reset(); }, [&] { return DeliverOne(); });
    twtest::WriteFile(root.path("etc/roduva.conf"), "MAIL_SYNC=0\n");
    start = twtest::ReadTree(home);
    long without = twtest::CountWritePoints([&] { Reset(); }, [&] { return DeliverOne(); });
    // Five flushes: message file, bucket, "MSGS", home (new "MSGS" and new
    // index), index.
    EXPECT_EQ(with_sync - without, 5);
}

}  // namespace
