// A move flushes the destination index before it deletes anything from the
// source, so a power cut after the deletions cannot lose the moved records.
// The I/O seam fails every write point of a move in turn: when the flush is
// the point that failed, the source keeps every message, the destination
// holds none of them and the move reports the failure.
#include <gtest/gtest.h>

#include "mbx_fixture.h"

namespace {

class MbxMoveFlushTest : public mbxtest::MbxTest {};

TEST_F(MbxMoveFlushTest, FailedFlushOfTheDestinationDeletesNothingFromTheSource) {
    MakeFolder("@.work");
    MBX_HANDLE h;
    Open(&h, "@");
    char ids[3][32] = {};
    for (int i = 0; i < 3; ++i) snprintf(ids[i], 32, "%s", Deliver(&h, "body " + std::to_string(i)).c_str());
    MBX_Close(&h);
    const std::set<std::string> all = Names("@");
    twtest::Tree start = twtest::ReadTree(home);
    const std::string log = root.path("log/error.log");
    int flush_failures = 0;
    twtest::ForEachWritePoint(
        [&] {
            twtest::RestoreTree(home, start);
            twtest::WriteFile(log, "");
        },
        [&] {
            MBX_HANDLE src;
            if (MBX_Open(&src, kUser, "@", MBX_FLAG_WRITE) != 0) return 100;
            int moved = 0;
            int rc = MBX_MsgsMove(&src, ids, 3, "@.work", &moved);
            MBX_Close(&src);
            return rc == 0 && moved == 3 ? 0 : rc == -1 ? 51 : 52;
        },
        [&](const twtest::CrashRun &run) {
            if (twtest::ReadFile(log).find("flush of the destination index failed") == std::string::npos) return;
            ++flush_failures;
            EXPECT_EQ(run.status, 51) << "the move reports -1";
            EXPECT_EQ(Names("@"), all);
            EXPECT_TRUE(Names("@.work").empty());
        },
        {tw::fault::kFail});
    EXPECT_EQ(flush_failures, 1) << "one flush per move call";
}

}  // namespace
