// Address groups: the bytes of "groupinfo", expansion of members through the
// index, refusals that must leave the file alone, damaged files that no
// writer may rewrite, member edits over long texts, and writers in two
// processes that must not lose each other's groups.
#include <cstdlib>
#include <string>

#include "personal_fixture.h"

namespace {

using twtest::ReadFile;
using twtest::WriteFile;

class GroupsTest : public twtest::PersonalTest {
protected:
    // The group file sits in the user's address-book directory.
    std::string File() const { return Book("groupinfo"); }
};

// Writes v as four little-endian bytes; char(v) keeps the low eight bits of each shift.
std::string Le32(uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// Builds one 140-byte header: a 4-byte number, the name zero-padded to byte 132 (a name over 128
// bytes is cut), then the start and end offsets of the text. A 4-byte count plus two headers ends
// at 4 + 2 × 140 = 284.
std::string Header(uint32_t number, const std::string &name, uint32_t start, uint32_t end) {
    std::string h = Le32(number) + name;
    h.resize(132, '\0');
    return h + Le32(start) + Le32(end);
}

TEST_F(GroupsTest, FileBytesAndAddressExpansion) {
    ADB_INDEX bob{};
    strcpy(bob.id, "e1");
    strcpy(bob.name, "Bob");
    strcpy(bob.email, "bob@example.org");
    ASSERT_EQ(ADB_AdBookAdd(kUser, 0, &bob), 0);

    ASSERT_EQ(GADB_addGroup(kUser, 0, "team", "Bob\nnobody@example.net\n"), 1);
    ASSERT_EQ(GADB_addGroup(kUser, 0, "solo", "Carol\n"), 1);
    // count, two headers, then the texts from offset 284.
    std::string want = Le32(2) + Header(0, "team", 284, 284 + 23 - 1) + Header(1, "solo", 307, 312) +
                       "Bob\nnobody@example.net\nCarol\n";
    EXPECT_EQ(ReadFile(File()), want);

    GADB_GROUP *list = nullptr;
    int count = 0;
    EXPECT_EQ(GADB_GetGroupInfo(kUser, 0, &list, &count), 2 * int(sizeof(GADB_GROUP)));
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(list[0].members, "bob@example.org,nobody@example.net");
    EXPECT_STREQ(list[1].members, "Carol");
    CloseGroupInfo(list, count);
    ASSERT_EQ(GADB_GetGroupInfo_ID(kUser, 0, &list, &count), 2 * int(sizeof(GADB_GROUP)));
    EXPECT_STREQ(list[0].members, "Bob\nnobody@example.net\n");
    CloseGroupInfo(list, count);

    // pos is a cursor that moves past each newline. Each call returns an allocated copy of one
    // line, freed below, and returns nullptr when no newline follows, so "tail" is never returned.
    int pos = 0;
    char *m1 = parse_group_email("a\nbb\ntail", &pos);
    char *m2 = parse_group_email("a\nbb\ntail", &pos);
    EXPECT_STREQ(m1, "a");
    EXPECT_STREQ(m2, "bb");
    EXPECT_EQ(parse_group_email("a\nbb\ntail", &pos), nullptr);  // no newline after "tail"
    free(m1);
    free(m2);

    // Each call returns the group at index and advances it. After the last group it returns
    // nullptr and leaves index equal to the count.
    int index = 0;
    const GADB_GROUP *g = GADB_loadGroup(kUser, 0, &index);
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->name, "team");
    ASSERT_NE(GADB_loadGroup(kUser, 0, &index), nullptr);
    EXPECT_EQ(GADB_loadGroup(kUser, 0, &index), nullptr);
    EXPECT_EQ(index, 2);
    // findGroup returns a 0-based position, and -1 for an absent or empty name.
    EXPECT_EQ(GADB_findGroup(kUser, 0, "solo"), 1);
    EXPECT_EQ(GADB_findGroup(kUser, 0, ""), -1);

    GADB_GROUP named{const_cast<char *>("Sales team"), const_cast<char *>("x\n"), ""};
    // The aggregate is name, members and an empty third field. Under 0x2 "team" is found in the
    // name, under 0x1 it is not, and empty text matches with no flags.
    EXPECT_EQ(groupaddr_match(&named, "team", 0x2), 1);
    EXPECT_EQ(groupaddr_match(&named, "team", 0x1), 0);
    EXPECT_EQ(groupaddr_match(&named, "", 0), 1);
}

TEST_F(GroupsTest, RefusedChangesLeaveTheFileAlone) {
    // Changes to a book without groups create no file.
    EXPECT_EQ(GADB_delGroup(kUser, 0, "a"), 0);
    EXPECT_EQ(GADB_swapGroup(kUser, 0, 0, 1), -1);
    EXPECT_EQ(GADB_DelGroupUser(kUser, 0, "x"), 1);
    EXPECT_FALSE(twtest::Exists(File()));
    ASSERT_EQ(GADB_addGroup(kUser, 0, "a", "x\n"), 1);
    ASSERT_EQ(GADB_addGroup(kUser, 0, "b", "y\n"), 1);
    std::string before = ReadFile(File());
    // Empty names or members, indexes outside 0..1, swapping a group with itself and deleting an
    // empty name all return -1. Deleting an unknown name returns 0, and writing a group with empty
    // members returns 0; the bytes stay the same through all of them.
    EXPECT_EQ(GADB_addGroup(kUser, 0, "", "x\n"), -1);
    EXPECT_EQ(GADB_addGroup(kUser, 0, "c", ""), -1);
    EXPECT_EQ(GADB_editGroup(kUser, 0, 0, "a", ""), -1);
    EXPECT_EQ(GADB_editGroup(kUser, 0, 2, "c", "z\n"), -1);
    EXPECT_EQ(GADB_editGroup(kUser, 0, -1, "c", "z\n"), -1);
    EXPECT_EQ(GADB_swapGroup(kUser, 0, 1, 1), -1);
    EXPECT_EQ(GADB_swapGroup(kUser, 0, 0, 2), -1);
    EXPECT_EQ(GADB_delGroup(kUser, 0, ""), -1);
    EXPECT_EQ(GADB_delGroup(kUser, 0, "none"), 0);
    GADB_GROUP bad[] = {{const_cast<char *>("n"), const_cast<char *>(""), ""}};
    EXPECT_EQ(GADB_writeGroup(kUser, 0, bad, 1), 0);
    EXPECT_EQ(ReadFile(File()), before);

    // A valid swap returns 1 and moves "a" from 0 to 1.
    EXPECT_EQ(GADB_swapGroup(kUser, 0, 0, 1), 1);
    EXPECT_EQ(GADB_findGroup(kUser, 0, "a"), 1);
    EXPECT_EQ(GADB_delGroup(kUser, 0, "a"), 1);
    EXPECT_EQ(GADB_findGroup(kUser, 0, "a"), -1);
}

TEST_F(GroupsTest, The513thGroupIsRefused) {
    std::vector<std::string> names;
    std::vector<GADB_GROUP> list(GADB_MAX_GROUPS);
    // All names are built before any pointer is taken, because push_back may reallocate and move
    // the strings, which would leave pointers taken earlier dangling.
    for (int i = 0; i < GADB_MAX_GROUPS; ++i) names.push_back("g" + std::to_string(i));
    for (int i = 0; i < GADB_MAX_GROUPS; ++i)
        list[size_t(i)] = {names[size_t(i)].data(), const_cast<char *>("m\n"), ""};
    ASSERT_EQ(GADB_writeGroup(kUser, 0, list.data(), GADB_MAX_GROUPS), 1);
    std::string before = ReadFile(File());
    EXPECT_EQ(GADB_addGroup(kUser, 0, "one more", "m\n"), -1);
    EXPECT_EQ(ReadFile(File()), before);
    // A full list holds indexes 0 to 511, and the refused add changed nothing.
    EXPECT_EQ(GADB_findGroup(kUser, 0, "g511"), 511);
}

// Damaged files: every writer refuses to rewrite what it could not read
// whole; the reader gives nothing.
TEST_F(GroupsTest, DamagedFilesAreNeverRewritten) {
    // Two groups with texts "x\n" at 284..285 and "y\n" at 286..287. Each case below damages one
    // thing; 0xFFFFFFFF read as signed is -1.
    std::string good = Le32(2) + Header(0, "a", 284, 285) + Header(1, "b", 286, 287) + "x\ny\n";
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"count over 512", Le32(513) + good.substr(4)},
        {"negative count", Le32(0xFFFFFFFF) + good.substr(4)},
        {"headers beyond the end", Le32(3) + good.substr(4)},
        {"empty name in the second header", Le32(2) + Header(0, "a", 284, 285) + Header(1, "", 286, 287) + "x\ny\n"},
        {"zero length", Le32(2) + Header(0, "a", 284, 285) + Header(1, "b", 286, 285) + "x\ny\n"},
        {"text starting with a zero byte", Le32(2) + Header(0, "a", 284, 285) + Header(1, "b", 286, 287) +
                                               std::string("x\n\0\n", 4)},
        {"end beyond the file", Le32(2) + Header(0, "a", 284, 285) + Header(1, "b", 286, 9999) + "x\ny\n"},
        {"text inside the headers", Le32(2) + Header(0, "a", 10, 11) + Header(1, "b", 286, 287) + "x\ny\n"},
        {"torn count", std::string("\x02\x00", 2)},
    };
    // The book directory must exist before WriteFile can place the damaged file in it.
    twtest::MakeDirs(Book(""));
    for (const Case &c : cases) {
        WriteFile(File(), c.bytes, 0600);
        // Every writer returns 0, neither -1 nor 1, and the file keeps the damaged bytes.
        EXPECT_EQ(GADB_addGroup(kUser, 0, "new", "z\n"), 0) << c.what;
        EXPECT_EQ(GADB_delGroup(kUser, 0, "a"), 0) << c.what;
        EXPECT_EQ(GADB_swapGroup(kUser, 0, 0, 1), 0) << c.what;
        EXPECT_EQ(GADB_DelGroupUser(kUser, 0, "x"), 0) << c.what;
        EXPECT_EQ(GADB_EditGroupUser(kUser, 0, "x", "w"), 0) << c.what;
        EXPECT_EQ(ReadFile(File()), c.bytes) << c.what;
        GADB_GROUP *list = nullptr;
        int count = 7;
        // The reader returns 0 and sets count to 0, replacing the 7 set above.
        EXPECT_EQ(GADB_readGroup(kUser, 0, &list, &count), 0) << c.what;
        EXPECT_EQ(count, 0);
    }
    WriteFile(File(), good, 0600);
    // The undamaged bytes are accepted, so the refusals above come from the damage.
    EXPECT_EQ(GADB_addGroup(kUser, 0, "new", "z\n"), 1);
}

TEST_F(GroupsTest, MemberEditsKeepLongTextsWhole) {
    std::string big;
    for (int i = 0; i < 2000; ++i) big += "member-" + std::to_string(i) + "@example.org\n";  // ~50 KB
    ASSERT_EQ(GADB_addGroup(kUser, 0, "big", big.c_str()), 1);
    ASSERT_EQ(GADB_addGroup(kUser, 0, "only", "member-7@example.org\n"), 1);
    ASSERT_EQ(GADB_addGroup(kUser, 0, "other", "z\n"), 1);

    // The member is removed from every group. "only" is left empty and is deleted, so "other"
    // moves from 2 to 1.
    EXPECT_EQ(GADB_DelGroupUser(kUser, 0, "member-7@example.org"), 1);
    EXPECT_EQ(GADB_findGroup(kUser, 0, "only"), -1);  // left empty: deleted
    std::string want = big;
    want.erase(want.find("member-7@example.org\n"), 21);
    const GADB_GROUP *g = GADB_getGroup(kUser, 0, 0);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(std::string(g->members), want);
    EXPECT_EQ(GADB_findGroup(kUser, 0, "other"), 1);

    EXPECT_EQ(GADB_EditGroupUser(kUser, 0, "member-1999@example.org", "last@example.org"), 1);
    g = GADB_getGroup(kUser, 0, 0);
    ASSERT_NE(g, nullptr);
    std::string members = g->members;
    // The edit replaces 23 characters with 16, so the text shrinks by 7, and the last member ends
    // with the new 16 characters plus a newline.
    EXPECT_EQ(members.size(), want.size() - 7);
    EXPECT_EQ(members.substr(members.size() - 17), "last@example.org\n");
    // A replacement containing a newline returns 0, and so does replacing a member with the same
    // text.
    EXPECT_EQ(GADB_EditGroupUser(kUser, 0, "z", "two\nmembers"), 0);
    EXPECT_EQ(GADB_EditGroupUser(kUser, 0, "z", "z"), 0);
}

// Each change reads, edits and replaces the file under one lock: two
// processes adding at once lose nothing.
TEST_F(GroupsTest, ConcurrentWritersLoseNoGroup) {
    // Each child makes 40 adds with unique names and returns 1 at the first add that does not
    // return 1.
    auto adder = [this](const char *prefix) {
        return [this, prefix]() {
            for (int i = 0; i < 40; ++i)
                if (GADB_addGroup(kUser, 0, (std::string(prefix) + std::to_string(i)).c_str(), "m\n") != 1) return 1;
            return 0;
        };
    };
    // Both children start before either is waited on, so their adds can overlap.
    twtest::Child a(adder("a")), b(adder("b"));
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
    GADB_GROUP *list = nullptr;
    int count = 0;
    GADB_readGroup(kUser, 0, &list, &count);
    // 80 is 2 × 40: no add lost another's group.
    EXPECT_EQ(count, 80);
    CloseGroupInfo(list, count);
}

}  // namespace
