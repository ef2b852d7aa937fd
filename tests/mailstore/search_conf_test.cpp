// The search-module configuration: parsing (CR LF, blanks, repeated keys,
// long lines) and the mailbox selection rules.
#include "mailstore/search_conf.h"

#include <sys/stat.h>

#include "tw_test.h"

namespace {

class SearchConfTest : public twtest::RootTest {
protected:
    std::string Conf() { return root.path("etc/search_module.conf"); }
};

TEST_F(SearchConfTest, LinesParseWithEitherLineEnd) {
    twtest::WriteFile(Conf(),
                      "Enable = 1\r\n"
                      "\r\n"
                      "no equals sign\n"
                      " =empty key\n"
                      "  Lead  =  \t value with blanks \t\r\r\n"
                      "MBox=@\n"
                      "MBox=@.work\n"
                      "last=no newline");
    msrch::List list;
    ASSERT_EQ(msrch::Load(list, Conf().c_str()), 0);
    ASSERT_EQ(list.used, 5u);
    size_t cur = 0;
    EXPECT_STREQ(msrch::Find(list, "Enable", &cur)->value, "1");
    EXPECT_STREQ(msrch::Find(list, "  Lead", nullptr)->value, "value with blanks");
    cur = 0;
    EXPECT_STREQ(msrch::Find(list, "MBox", &cur)->value, "@");
    EXPECT_STREQ(msrch::Find(list, "MBox", &cur)->value, "@.work");
    EXPECT_EQ(msrch::Find(list, "MBox", &cur), nullptr);
    EXPECT_STREQ(msrch::Find(list, "last", nullptr)->value, "no newline");
    list.entries[0].flags |= msrch::kRemoved;
    EXPECT_EQ(msrch::Find(list, "Enable", nullptr), nullptr);

    // A line longer than the line buffer is read in pieces.
    twtest::WriteFile(Conf(), "Key=" + std::string(1500, 'v') + "\nNext=1\n");
    ASSERT_EQ(msrch::Load(list, Conf().c_str()), 0);
    EXPECT_EQ(strlen(msrch::Find(list, "Key", nullptr)->value), 511u);
    EXPECT_STREQ(msrch::Find(list, "Next", nullptr)->value, "1");
    EXPECT_EQ(msrch::Load(list, (Conf() + ".absent").c_str()), -1);
    EXPECT_EQ(list.used, 0u);
    EXPECT_EQ(msrch::Load(list, nullptr), -2);
    msrch::Reset(list);
}

// Each row runs in its own process: the file is read once per process.
TEST_F(SearchConfTest, MailboxSelectionRules) {
    struct Case {
        const char *conf;
        const char *mbox;
        int selected;
    } cases[] = {
        {"Enable=1\nType=mail\n", "@.anything", 1},
        {"Enable=1\r\nType=mail\r\n", "@", 1},  // CR LF
        {"Enable=1\nType=m*\nMBox=@.sent\n", "@.sent", 1},
        {"Enable=1\nType=m*\nMBox=@.sent\n", "@", 0},
        {"Enable=1\nType=mail\nEMBox=@.spam\n", "@.spam", 0},
        {"Enable=1\nType=mail\nEMBox=@.spam\n", "@.trash", 1},
        {"Enable=1\nType=MAIL\n", "@", 1},  // the type is matched without case
        {"Enable=1\nType=news\nType=mail\n", "@", 1},
        {"Enable=1\nType=news\n", "@", 0},
        {"Enable=0\nType=mail\nMBox=*\n", "@", 0},
        {"Type=mail\n", "@", 0},
        {"Enable=1\nType=mail\nMBox=@.a*\nEMBox=@.ab\n", "@.ab", 1},  // MBox wins
        {"Enable=1\nType=mail\nMBox=@.a*\nEMBox=@.zz\n", "@.b", 1},   // neither: EMBox exists
        {"Enable=1\nType=mail\n", "", 0},
        {nullptr, "@", 0},  // no file
    };
    for (const Case &c : cases) {
        if (c.conf)
            twtest::WriteFile(Conf(), c.conf);
        else
            ::unlink(Conf().c_str());
        EXPECT_EQ(twtest::RunInChild([&] { return msrch::MboxSelected(c.mbox); }), c.selected)
            << (c.conf ? c.conf : "(none)") << " / " << c.mbox;
    }
    twtest::WriteFile(Conf(), "Enable=1\nType=mail\nEMBox=@.spam\n");
    EXPECT_EQ(twtest::RunInChild([] { return msrch::MoveNeedsQueue("@.spam", "@"); }), 1);
    EXPECT_EQ(twtest::RunInChild([] { return msrch::MoveNeedsQueue("@.work", "@"); }), 0);
    EXPECT_EQ(twtest::RunInChild([] { return msrch::MoveNeedsQueue("", "@"); }), 0);
}

// The settings are read once per root: after a move to another root the
// process answers by that root's file, not by the first one it read.
TEST_F(SearchConfTest, SettingsFollowTheRoot) {
    twtest::WriteFile(Conf(), "Enable=1\nType=mail\n");
    EXPECT_EQ(msrch::MboxSelected("@"), 1);
    twtest::TempRoot second;
    mkdir(second.path("etc").c_str(), 0755);
    twtest::WriteFile(second.path("etc/search_module.conf"), "Enable=0\nType=mail\n");
    EXPECT_EQ(msrch::MboxSelected("@"), 0);
}

}  // namespace
