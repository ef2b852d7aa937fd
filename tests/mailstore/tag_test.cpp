// Labels, marks and searches of one user's tag store: the files' layout,
// label IDs and limits, marks and their renames, searches, the repair of
// files a crash cut short, and failed writes.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crash_points.h"
#include "foundation/host/io.h"
#include "tag_test_util.h"

namespace {

using tagtest::TagTest;

TEST_F(TagTest, FirstLabelMakesWholeItemFile) {
    uint32_t id = 0;
    ASSERT_EQ(MLBL_Create(kUser, &id, Label("work", 7, "job mail")), 0);
    EXPECT_EQ(id, 1u);
    std::string file = twtest::ReadFile(Items());
    ASSERT_EQ(file.size(), 2560u);
    EXPECT_EQ(file[0], 1);
    EXPECT_EQ(file.substr(1, 511), std::string(511, '\0'));
    EXPECT_EQ(Le32(file, 512), 1u);
    EXPECT_EQ(Le32(file, 516), 7u);
    EXPECT_EQ(std::string(file.c_str() + 520), "work");
    EXPECT_EQ(std::string(file.c_str() + 1032), "job mail");
    EXPECT_EQ(file.substr(2056), std::string(504, '\0'));
    EXPECT_FALSE(twtest::Exists(Marks()));  // labels alone never touch the marks
}

TEST_F(TagTest, IdsGrowFromTheHighestPresent) {
    uint32_t a, b, c, d;
    ASSERT_EQ(MLBL_Create(kUser, &a, Label("a")), 0);
    ASSERT_EQ(MLBL_Create(kUser, &b, Label("b")), 0);
    ASSERT_EQ(MLBL_Create(kUser, &c, Label("c")), 0);
    ASSERT_EQ(MLBL_Remove(kUser, b), 0);
    ASSERT_EQ(MLBL_Create(kUser, &d, Label("d")), 0);
    EXPECT_EQ(d, 4u);  // a hole below the highest is not reused
    ASSERT_EQ(MLBL_Remove(kUser, d), 0);
    ASSERT_EQ(MLBL_Remove(kUser, c), 0);
    ASSERT_EQ(MLBL_Create(kUser, &d, Label("e")), 0);
    EXPECT_EQ(d, 2u);
    EXPECT_EQ(Ids(), (std::set<uint32_t>{1, 2}));
    EXPECT_EQ(MLBL_Remove(kUser, 9), MTAG_ENOTFOUND);
}

TEST_F(TagTest, HundredLabelsAndNoTwoAlike) {
    for (int i = 0; i < MTAG_MAX_LABELS; ++i)
        ASSERT_EQ(MLBL_Create(kUser, nullptr, Label(("l" + std::to_string(i)).c_str())), 0) << i;
    EXPECT_EQ(MLBL_Create(kUser, nullptr, Label("one more")), MTAG_EFULL);
    ASSERT_EQ(MLBL_Remove(kUser, 100), 0);
    EXPECT_EQ(MLBL_Create(kUser, nullptr, Label("l3")), MTAG_EEXIST);       // same name and set
    EXPECT_EQ(MLBL_Create(kUser, nullptr, Label("l3", 9)), 0);             // another character set
    EXPECT_EQ(MLBL_Modify(kUser, 1, Label("l5")), MTAG_EEXIST);             // taken by label 6
    EXPECT_EQ(MLBL_Modify(kUser, 1, Label("l0", 0, "new text")), 0);        // its own name
    EXPECT_EQ(MLBL_Modify(kUser, 555, Label("zz")), MTAG_ENOTFOUND);
    MTAG_LABEL got;
    ASSERT_EQ(MLBL_Edit(kUser, 1, &got), 0);
    EXPECT_STREQ(got.desc, "new text");
    EXPECT_EQ(MLBL_Create(kUser, nullptr, Label("")), MTAG_EARG);
}

TEST_F(TagTest, GivenIdsAndOverlongTexts) {
    MTAG_HANDLE h;
    ASSERT_EQ(MRES_Open(&h, kUser, MTAG_MODE_WRITE, MTAG_MODE_NONE), 0);
    EXPECT_EQ(MTAG_LblAddEx(&h, 0, Label("zero")), MTAG_EARG);
    EXPECT_EQ(MTAG_LblAddEx(&h, 7, Label("seven")), 0);
    EXPECT_EQ(MTAG_LblAddEx(&h, 7, Label("again")), MTAG_EEXIST);
    // Fields filled to the last byte, no terminator anywhere.
    MTAG_LABEL full;
    memset(&full, 'x', sizeof full);
    full.charset = 0;
    uint32_t id = 0;
    EXPECT_EQ(MTAG_LblAdd(&h, &id, &full), 0);
    EXPECT_EQ(id, 8u);  // the handle sees its own appends
    MTAG_LABEL got;
    ASSERT_EQ(MTAG_LblGet(&h, 8, &got), 0);
    EXPECT_EQ(strlen(got.name), 511u);
    EXPECT_EQ(strlen(got.desc), 1023u);
    EXPECT_EQ(MTAG_MapAdd(&h, 7, 1, "x"), MTAG_ENOTOPEN);
    MTAG_Close(&h);
    ASSERT_EQ(MRES_Open(&h, kUser, MTAG_MODE_READ, MTAG_MODE_NONE), 0);
    EXPECT_EQ(MTAG_LblAdd(&h, &id, Label("ro")), MTAG_ENOTOPEN);
    EXPECT_EQ(h.item_count, 2);
    MTAG_Close(&h);
    // A record written by something else, with no terminator at all, is
    // read with its texts cut at their fields' last byte.
    std::string raw("\x09\0\0\0", 4);
    raw += std::string(2044, 'y');
    twtest::WriteFile(Items(), twtest::ReadFile(Items()) + raw, 0600);
    ASSERT_EQ(MLBL_Edit(kUser, 9, &got), 0);
    EXPECT_EQ(strlen(got.name), 511u);
    EXPECT_EQ(strlen(got.desc), 1023u);
}

TEST_F(TagTest, MarksFollowTheirLabels) {
    uint32_t work, home_l;
    ASSERT_EQ(MLBL_Create(kUser, &work, Label("work")), 0);
    ASSERT_EQ(MLBL_Create(kUser, &home_l, Label("home")), 0);
    EXPECT_EQ(MRES_Mark(kUser, work, 1, "@\tm1"), 0);
    EXPECT_EQ(MRES_Mark(kUser, work, 1, "@\tm1"), MTAG_EEXIST);
    EXPECT_EQ(MRES_Mark(kUser, 42, 1, "@\tm1"), MTAG_ENOTFOUND);
    EXPECT_EQ(MRES_Mark(kUser, work, 1, ""), MTAG_EARG);
    char arr[3][MTAG_RES_SIZE] = {"@\tm2", "@\tm1", "@.x\tm3"};
    EXPECT_EQ(MRES_MarkArr(kUser, home_l, 1, arr, 3), 0);
    EXPECT_EQ(MRES_MarkArr(kUser, work, 1, arr, 2), 0);  // m1 already marked: the rest still go in

    EXPECT_EQ(MarksOf(work), (std::set<std::string>{"@\tm1", "@\tm2"}));
    MTAG_LABEL *labels = nullptr;
    int n = 0;
    ASSERT_EQ(MRES_Query(kUser, 1, "@\tm1", &labels, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(std::set<std::string>({labels[0].name, labels[1].name}), (std::set<std::string>{"work", "home"}));
    free(labels);

    std::string before = twtest::ReadFile(Marks());
    EXPECT_EQ(MRES_Clean(kUser, 1, "@\tnothing"), MTAG_ENOTFOUND);
    EXPECT_EQ(twtest::ReadFile(Marks()), before);
    EXPECT_EQ(MRES_Unmark(kUser, work, 1, "@\tm2"), 0);
    EXPECT_EQ(MRES_Unmark(kUser, work, 1, "@\tm2"), MTAG_ENOTFOUND);
    EXPECT_EQ(MRES_CleanEx(kUser, 1, "@.x\t"), 0);
    EXPECT_EQ(MarksOf(home_l), (std::set<std::string>{"@\tm1", "@\tm2"}));

    // Removing a label takes its marks with it.
    ASSERT_EQ(MLBL_Remove(kUser, home_l), 0);
    EXPECT_TRUE(MarksOf(home_l).empty());
    EXPECT_EQ(MarksOf(work), (std::set<std::string>{"@\tm1"}));
    EXPECT_EQ(twtest::ReadFile(Marks()).size(), 512u + 1024u);
}

TEST_F(TagTest, RenamesCarryMarks) {
    uint32_t a, b;
    ASSERT_EQ(MLBL_Create(kUser, &a, Label("a")), 0);
    ASSERT_EQ(MLBL_Create(kUser, &b, Label("b")), 0);
    ASSERT_EQ(MRES_Mark(kUser, a, 1, "@\tm1"), 0);
    ASSERT_EQ(MRES_Mark(kUser, b, 1, "@\tm1"), 0);
    ASSERT_EQ(MRES_Mark(kUser, a, 1, "@\tm2"), 0);
    ASSERT_EQ(MRES_Mark(kUser, a, 2, "@\tm3"), 0);
    ASSERT_EQ(MRES_Mark(kUser, a, 1, "@.old\tm4"), 0);
    ASSERT_EQ(MRES_Mark(kUser, a, 1, "@.old\tm5"), 0);

    EXPECT_EQ(MRES_Rename(kUser, 1, "@\tm1", "@.w\tm1"), 0);
    EXPECT_EQ(MarksOf(a, 1), (std::set<std::string>{"@.w\tm1", "@\tm2", "@.old\tm4", "@.old\tm5"}));
    EXPECT_EQ(MarksOf(b, 1), (std::set<std::string>{"@.w\tm1"}));
    EXPECT_EQ(MRES_Rename(kUser, 1, "@\tm2", "@.w\tm1"), MTAG_EEXIST);   // already a marked name
    EXPECT_EQ(MRES_Rename(kUser, 1, "@\tm3", "@\tm9"), 0);               // only type 2 has it
    EXPECT_EQ(MarksOf(a, 2), (std::set<std::string>{"@\tm3"}));

    MTAG_HANDLE h;
    ASSERT_EQ(MRES_Open(&h, kUser, MTAG_MODE_NONE, MTAG_MODE_WRITE), 0);
    EXPECT_EQ(MTAG_MapUpdByResPref(&h, 1, "@.old\t", "@.new\t"), 0);
    EXPECT_EQ(MRES_RenameEng(&h, 1, "@.new\tm4", "@\tm4"), 0);   // sees the change just made
    EXPECT_EQ(MTAG_MapUpdByResPref(&h, 1, "@.new\t", "@\t"), 0);
    EXPECT_EQ(MTAG_MapUpdByResPref(&h, 1, "@\tm5", "@\tm4"), MTAG_EEXIST);
    MTAG_Close(&h);
    EXPECT_EQ(MarksOf(a, 1), (std::set<std::string>{"@.w\tm1", "@\tm2", "@\tm4", "@\tm5"}));

    // Prefix mode: names with exactly two tabs lose the second one and
    // rename every mark that starts with what is left.
    ASSERT_EQ(MRES_Mark(kUser, b, 1, "box\tsubxA"), 0);
    ASSERT_EQ(MRES_Mark(kUser, b, 1, "box\tsub\tx1"), 0);
    EXPECT_EQ(MRES_PrefixRename(kUser, 1, "box\tsub\tx", "cas\tsub\ty"), 0);
    EXPECT_EQ(MarksOf(b, 1), (std::set<std::string>{"@.w\tm1", "cas\tsubyA", "box\tsub\tx1"}));
    EXPECT_EQ(MRES_PrefixRename(kUser, 1, "cas\tsuby", "box\tsubx"), 0);   // one tab: exact names only
    EXPECT_EQ(MarksOf(b, 1), (std::set<std::string>{"@.w\tm1", "cas\tsubyA", "box\tsub\tx1"}));
}

TEST_F(TagTest, SearchByLabelName) {
    uint32_t red, dark, green;
    ASSERT_EQ(MLBL_Create(kUser, &red, Label("Red")), 0);
    ASSERT_EQ(MLBL_Create(kUser, &dark, Label("dark red")), 0);
    ASSERT_EQ(MLBL_Create(kUser, &green, Label("green")), 0);
    ASSERT_EQ(MRES_Mark(kUser, red, 1, "@\tr1"), 0);
    ASSERT_EQ(MRES_Mark(kUser, dark, 1, "@\td1"), 0);
    ASSERT_EQ(MRES_Mark(kUser, dark, 2, "@\td2"), 0);
    ASSERT_EQ(MRES_Mark(kUser, green, 1, "@\tg1"), 0);
    struct Case {
        const char *query;
        int mode;
        std::set<std::string> hits;  // resource + "=" + label name
    } cases[] = {
        {"red", 0, {"@\td1=dark red"}},
        {"red", 1, {"@\tr1=Red", "@\td1=dark red"}},
        {"red", 2, {}},
        {"RED", 3, {"@\tr1=Red"}},
        {"dark red", 2, {"@\td1=dark red"}},
        {"e", 0, {"@\tr1=Red", "@\td1=dark red", "@\tg1=green"}},
        {nullptr, 0, {"@\tr1=Red", "@\td1=dark red", "@\tg1=green"}},
        {nullptr, 2, {}},
        {"blue", 1, {}},
    };
    for (const Case &c : cases) {
        MRES_RESULT *res = nullptr;
        int n = -1;
        ASSERT_EQ(MRES_Search(kUser, c.query, 1, 0, c.mode, &res, &n), 0);
        std::set<std::string> hits;
        for (int i = 0; i < n; ++i) hits.insert(std::string(res[i].res) + "=" + res[i].label.name);
        EXPECT_EQ(hits, c.hits) << (c.query ? c.query : "(null)") << " mode " << c.mode;
        EXPECT_EQ(res == nullptr, n == 0);
        free(res);
    }
}

TEST_F(TagTest, TextCompareRules) {
    std::string long_text(5000, 'a');
    long_text += "needle";
    struct Case {
        const char *query;
        const char *text;
        int mode;
        bool match;
    } cases[] = {
        {nullptr, nullptr, 2, true}, {nullptr, "x", 0, true}, {nullptr, "x", 2, false},
        {"x", nullptr, 0, false},    {"Ab", "xaBy", 1, true}, {"Ab", "xaBy", 0, false},
        {"ab", "AB", 3, true},       {"ab", "AB", 2, false},  {"ab", "ab", 2, true},
        {"", "anything", 0, true},
        // Texts are cut to the 4,096-byte buffers, terminated: the needle
        // past the cut is not found, and nothing is read beyond the buffer.
        {"needle", long_text.c_str(), 0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(s_TextCompare(c.query, 0, c.text, 0, c.mode) == 0, c.match)
            << (c.query ? c.query : "(null)") << " / " << (c.text ? std::string(c.text).substr(0, 20) : "(null)")
            << " mode " << c.mode;
    EXPECT_EQ(s_TextCompare(nullptr, 0, "x", 0, 2), 2);
}

TEST_F(TagTest, OpenRepairsWhatACrashLeft) {
    ASSERT_EQ(MLBL_Create(kUser, nullptr, Label("a")), 0);
    ASSERT_EQ(MLBL_Create(kUser, nullptr, Label("b")), 0);
    std::string whole = twtest::ReadFile(Items());
    // A torn append: part of a third record. Readers ignore it; the next
    // writer cuts it and appends after the whole records.
    twtest::WriteFile(Items(), whole + std::string(700, 'z'), 0600);
    EXPECT_EQ(Ids(), (std::set<uint32_t>{1, 2}));
    uint32_t id = 0;
    ASSERT_EQ(MLBL_Create(kUser, &id, Label("c")), 0);
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(twtest::ReadFile(Items()).size(), 512u + 3 * 2048u);
    EXPECT_EQ(twtest::ReadFile(Items()).substr(0, whole.size()), whole);

    // A header cut short: the writable open writes it whole, no records.
    twtest::WriteFile(Marks(), std::string(100, '\0'), 0600);
    ASSERT_EQ(MRES_Mark(kUser, 1, 1, "@\tm"), 0);
    std::string marks = twtest::ReadFile(Marks());
    ASSERT_EQ(marks.size(), 512u + 1024u);
    EXPECT_EQ(marks[0], 1);
    EXPECT_EQ(Le32(marks, 512), 1u);

    // An existing file opened for writing keeps its records.
    MTAG_HANDLE h;
    ASSERT_EQ(MRES_Open(&h, kUser, MTAG_MODE_WRITE, MTAG_MODE_WRITE), 0);
    MTAG_Close(&h);
    EXPECT_EQ(twtest::ReadFile(Marks()), marks);
    EXPECT_EQ(MRES_Open(&h, "../ann", MTAG_MODE_WRITE, MTAG_MODE_WRITE), MTAG_EOPEN);
    MTAG_Close(&h);
}

TEST_F(TagTest, FailedWritesAreReportedAndUndone) {
    ASSERT_EQ(MLBL_Create(kUser, nullptr, Label("a")), 0);
    ASSERT_EQ(MRES_Mark(kUser, 1, 1, "@\tm1"), 0);
    struct Step {
        const char *what;
        std::function<int()> op;
    } steps[] = {
        {"create", [] { return MLBL_Create(kUser, nullptr, Label("b")); }},
        {"modify", [] { return MLBL_Modify(kUser, 1, Label("z")); }},
        {"mark", [] { return MRES_Mark(kUser, 1, 1, "@\tm2"); }},
        {"rename", [] { return MRES_Rename(kUser, 1, "@\tm1", "@\tm3"); }},
        {"remove", [] { return MLBL_Remove(kUser, 1); }},
    };
    const std::string items = twtest::ReadFile(Items()), marks = twtest::ReadFile(Marks());
    const twtest::Tree start = twtest::ReadTree(home);
    for (const Step &s : steps) {
        tw::fault::StartCounting();
        ASSERT_EQ(s.op(), 0) << s.what;
        long points = tw::fault::Counted();
        const std::string done_items = twtest::ReadFile(Items()), done_marks = twtest::ReadFile(Marks());
        ASSERT_GT(points, 0) << s.what;
        // Each write point failed in turn: a failure leaves the files as
        // they were (a removal may have dropped the label's marks before
        // its label write failed); a success (the directory sync after the
        // rename failed) is the whole change.
        for (long p = 1; p <= points; ++p) {
            twtest::RestoreTree(home, start);
            tw::fault::Set(p, tw::fault::kFail);
            int rc = s.op();
            tw::fault::Set(0, tw::fault::kFail);
            std::string at = std::string(s.what) + " point " + std::to_string(p);
            if (rc == 0) {
                EXPECT_EQ(twtest::ReadFile(Items()), done_items) << at;
                EXPECT_EQ(twtest::ReadFile(Marks()), done_marks) << at;
                continue;
            }
            EXPECT_EQ(rc, MTAG_EWRITE) << at;
            EXPECT_EQ(twtest::ReadFile(Items()), items) << at;
            if (std::string(s.what) == "remove" && twtest::ReadFile(Marks()).size() == 512u) continue;
            EXPECT_EQ(twtest::ReadFile(Marks()), marks) << at;
        }
        twtest::RestoreTree(home, start);
    }
    // Marking several: a failed write stops the run and is reported.
    char two[2][MTAG_RES_SIZE] = {"@\tm5", "@\tm6"};
    tw::fault::Set(1, tw::fault::kFail);
    EXPECT_EQ(MRES_MarkArr(kUser, 1, 1, two, 2), MTAG_EWRITE);
    tw::fault::Set(0, tw::fault::kFail);
    EXPECT_EQ(twtest::ReadFile(Marks()), marks);
}

}  // namespace
