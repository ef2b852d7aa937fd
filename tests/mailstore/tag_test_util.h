// Shared fixture of the tag tests: the mailbox tests' account ("ann"),
// labels built from texts, and readers of the two tag files.
#pragma once

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "tarnwick_mailstore.h"
#include "mbx_fixture.h"

namespace tagtest {

class TagTest : public mbxtest::MbxTest {
protected:
    // A label in the callers' layout (kept in a ring, so several can be
    // used in one expression).
    static const MTAG_LABEL *Label(const char *name, uint32_t charset = 0, const char *desc = "") {
        static MTAG_LABEL ring[4];
        static int next = 0;
        MTAG_LABEL &l = ring[next++ % 4];
        memset(&l, 0, sizeof l);
        l.charset = charset;
        strncpy(l.name, name, sizeof l.name - 1);
        strncpy(l.desc, desc, sizeof l.desc - 1);
        return &l;
    }

    std::string Items() const { return home + "/.tag_item"; }
    std::string Marks() const { return home + "/.tag_info"; }

    static uint32_t Le32(const std::string &s, size_t at) {
        const auto *p = reinterpret_cast<const unsigned char *>(s.data() + at);
        return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    }

    // IDs of the user's labels (read-only open).
    std::set<uint32_t> Ids() {
        MTAG_LABEL *list = nullptr;
        int n = 0;
        std::set<uint32_t> ids;
        EXPECT_EQ(MLBL_List(kUser, &list, &n), 0);
        for (int i = 0; i < n; ++i) ids.insert(list[i].id);
        free(list);
        return ids;
    }

    // Resources a label marks (of one type, or of any when type is 0).
    std::set<std::string> MarksOf(uint32_t tag, uint32_t type = 0) {
        MTAG_MAP *list = nullptr;
        int n = 0;
        std::set<std::string> out;
        int rc = type ? MRES_ViewEx(kUser, tag, type, &list, &n) : MRES_View(kUser, tag, &list, &n);
        EXPECT_EQ(rc, 0);
        for (int i = 0; i < n; ++i) out.insert(list[i].res);
        free(list);
        return out;
    }
};

}  // namespace tagtest
