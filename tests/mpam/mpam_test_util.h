// Helpers of the MPAM tests: a fixture with its own installation root,
// the test modules (by build path or installed in "pam_modules"), handles
// closed by scope, block texts made of chain lines, and log reading.
#pragma once

#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tarnwick_mpam.h"
#include "tests/support/tw_test.h"

namespace mpamtest {

struct HandleCloser {
    void operator()(MPAM_HANDLE *h) const { MPAM_Close(h, 0); }
};
using Handle = std::unique_ptr<MPAM_HANDLE, HandleCloser>;

// A block serving every program with one "Module =" line per chain line.
inline std::string Block(const std::vector<std::string> &lines, const std::string &name = "test") {
    std::string text = "<" + name + ">\nProgram = *\n";
    for (const auto &line : lines) text += "Module = " + line + "\n";
    return text + "</" + name + ">\n";
}

// The calls traced by the test modules.
inline std::string Calls(MPAM_HANDLE *h) {
    const char *calls = pam_getenv(h, "CALLS");
    return calls ? calls : "";
}

class MpamTest : public twtest::RootTest {
protected:
    std::string ErrorLog() const { return twtest::ReadFile(root.path("log/error.log")); }

    // Copies a built module into the root's "pam_modules"; returns its path.
    std::string Install(const char *built, const std::string &name) const {
        std::string dir = root.path("pam_modules");
        twtest::MakeDirs(dir);
        chmod(dir.c_str(), 0755);
        std::string path = dir + "/" + name;
        twtest::WriteFile(path, twtest::ReadFile(built), 0755);
        chmod(path.c_str(), 0755);
        return path;
    }

    // A handle for `text` and `program`; fails the test when init fails.
    Handle Init(const std::string &text, const char *program = "prog") const {
        MPAM_HANDLE *h = nullptr;
        int rc = MPAM_InitByStr(&h, text.c_str(), program, static_cast<int>(text.size()));
        EXPECT_EQ(rc, 0) << text << ErrorLog();
        return Handle(h);
    }
};

}  // namespace mpamtest
