// Fixture of the tests of folder changes: the folder fixture with a folder
// limit, a line for option-list indents, and helpers that deliver a
// message, capture standard output and check that parents form a tree.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <unistd.h>

#include "folders_fixture.h"
#include "tarnwick_foundation.h"
#include "tarnwick_mailstore.h"

namespace foldertest {

class FolderOpsTest : public FoldersTest {
protected:
    void SetUp() override {
        FoldersTest::SetUp();
        root.WriteConf("MYHOSTNAME=mail.test\nMYDOMAIN=localdomain\nDEFAULT_LANGUAGE=en\nMAX_FOLDER=300\n");
        ASSERT_EQ(ReloadIni(), 1);
        std::string msgs = twtest::ReadFile(root.path("etc/message.en"));
        twtest::WriteFile(root.path("etc/message.en"), msgs + "FOLDER_LINE=--\n");
        ASSERT_EQ(default_folders_create(kUser), 0);
    }

    // Adds a folder and returns its x-name ("" when the add failed).
    std::string Add(const char *parent, const char *title) {
        if (ML_folder_add(kUser, parent, title, 0) != 1) return "";
        char *x = folder_find(kUser, parent ? parent : nullptr, title);
        return x ? x : "";
    }

    void Deliver(const char *xdir, const std::string &body) {
        MBX_HANDLE h;
        ASSERT_EQ(MBX_Open(&h, kUser, xdir, MBX_FLAG_WRITE), 0) << xdir;
        char id[32];
        EXPECT_EQ(MBX_Deliver(&h, body.data(), body.size(), "from@x", "subj", 0, 1000, id), 0);
        MBX_Close(&h);
    }

    int Count(const char *xdir) {
        MBX_HANDLE h;
        if (MBX_Open(&h, kUser, xdir, MBX_FLAG_RDONLY) != 0) return -1;
        MIDX_INFO info;
        int n = MBX_InfoGet(&h, &info) == 0 ? info.count : -1;
        MBX_Close(&h);
        return n;
    }

    bool HasIndex(const std::string &xdir) const { return twtest::Exists(Home() + "/" + xdir + ".DIR"); }

    std::string ParentOf(const std::string &xdir) const {
        for (const auto &e : Stored())
            if (e.xdir == xdir) return e.parent;
        return "?";
    }

    // Every parent names a stored folder and no walk up comes back to
    // where it started; "" when that holds, else the first fault.
    std::string TreeProblems() const {
        auto recs = Stored();
        std::set<std::string> names;
        for (const auto &e : recs) names.insert(e.xdir);
        for (const auto &e : recs) {
            if (!e.parent.empty() && !names.count(e.parent)) return e.xdir + ": missing parent " + e.parent;
            std::string at = e.parent;
            for (size_t steps = 0; !at.empty(); ++steps) {
                if (at == e.xdir || steps > recs.size()) return e.xdir + ": parent loop";
                at = ParentOf(at);
                if (at == "?") break;
            }
        }
        return "";
    }

    // What fn prints to standard output.
    template <class Fn> std::string Printed(Fn fn) { return twtest::CapturedStdout(fn); }
};

}  // namespace foldertest
