// Shared fixture of the mailbox tests: a private root with one account
// ("ann"), helpers to open its folders, deliver messages and look at the
// files of its home.
#pragma once

#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "crash_points.h"
#include "tarnwick_mailstore.h"
#include "tests/accounts/accounts_fixture.h"

namespace mbxtest {

class MbxTest : public acctest::AccountsTest {
protected:
    void SetUp() override {
        AccountsTest::SetUp();
        MakeAccount(kUser);
        home = Home(kUser);
    }

    static constexpr const char *kUser = "ann";

    // Creates an empty index, as the folder table does for a new folder.
    void MakeFolder(const char *mbox) { twtest::WriteFile(Idx(mbox), "", 0600); }
    std::string Idx(const char *mbox) const { return home + "/" + mbox + ".DIR"; }

    // Opens a mailbox of ann for writing, failing the test otherwise.
    void Open(MBX_HANDLE *h, const char *mbox, int flags = MBX_FLAG_WRITE) {
        ASSERT_EQ(MBX_Open(h, kUser, mbox, flags), 0) << mbox;
    }

    // Delivers a message with the given body; its message ID.
    std::string Deliver(MBX_HANDLE *h, const std::string &body, uint32_t flags = 0) {
        char id[32];
        EXPECT_EQ(MBX_Deliver(h, body.data(), body.size(), "from@x", "subj", 0, 1000, id), 0);
        if (flags) {
            EXPECT_EQ(MBX_MsgFlagUpd(h, id, flags, 0), 0);
        }
        return id;
    }

    // Path of the message file of a record.
    std::string MsgFile(const MIDX_REC &rec) {
        char path[TW_PATH_MAX];
        EXPECT_EQ(MBX_MsgFileGet2(kUser, &rec, path, sizeof path), 0);
        return path;
    }

    // Names of the live records of a folder.
    std::set<std::string> Names(const char *mbox) {
        MIDX_REC *list = nullptr;
        int n = 0;
        std::set<std::string> names;
        if (MBX_IdxLoad(kUser, mbox, &list, &n) != 0) return names;
        for (int i = 0; i < n; ++i) names.insert(std::string(list[i].name, strnlen(list[i].name, 20)));
        free(list);
        return names;
    }

    // Every regular file under MSGS (bucket/name), notes included.
    std::vector<std::string> MsgFiles() {
        std::vector<std::string> out;
        for (auto &[rel, st] : twtest::ReadTree(home + "/MSGS")) {
            (void)st;
            if (rel.find('/') != std::string::npos) out.push_back(rel);
        }
        return out;
    }

    std::string home;
};

}  // namespace mbxtest
