// Fixture of the hostile-input tables: a root inside a sandbox, beside an
// "outside" tree holding files an escaping name could aim at, one ordinary
// account with mail, and the list of names that try to leave the root.
#pragma once

#include <string>
#include <vector>

#include "tree_snapshot.h"
#include "tw_test.h"

namespace hostile {

class HostileTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Names that try to leave the directory they are joined to: relative
    // climbs of every depth from the root's deepest files to the sandbox's
    // "outside" tree, the absolute path of that tree, and the usual
    // disguises (encoded dots, backslashes, overlong UTF-8, controls,
    // over-long names, "." and ".."), those of at most max_len bytes.
    std::vector<std::string> Escapes(size_t max_len = 4096) const;

    // Whether a name could climb or is unusable as a name: a separator,
    // "..", nothing, ".", a control or 8-bit byte, or over 63 bytes. The
    // rest of the table is one plain path component.
    static bool Climbs(const std::string &name);

    // What lies outside the root: the sandbox without the root itself.
    twtest::TreeSnapshot Outside() const;

    twtest::TempRoot root{twtest::TempRoot::InSandbox{}};
    // The delivered message of "alice" in her inbox.
    char msgid[32] = {};
};

// Asserts, after the calls of one family, that nothing outside the root
// changed or appeared.
#define EXPECT_OUTSIDE_UNCHANGED(before) EXPECT_EQ(twtest::TreeChanges((before), Outside()), "")

}  // namespace hostile
