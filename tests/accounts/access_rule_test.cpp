// Access-rule files and lists: what a file loads as, what a list saves as,
// and which rule decides for an address.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "accounts_fixture.h"
#include "foundation/host/io.h"

namespace {

using acctest::AccountsTest;
using twtest::ReadFile;
using twtest::WriteFile;

// Fixture for access-rule tests: each test writes and reads its rule file at a fixed place under
// the private root that AccountsTest sets up.
class AccessRuleTest : public AccountsTest {
protected:
    std::string RulePath() const { return root.path("etc/rules.list"); }
};

// One expected rule: type and action are single letters, and rule and comment are compared as C
// strings.
struct Want {
    char type;
    char action;
    const char *rule;
    const char *comment;
};

// The loaded list holds exactly the wanted rules, in order, then the end.
void ExpectRules(const AccessRule *got, int n, const std::vector<Want> &want) {
    ASSERT_EQ(n, static_cast<int>(want.size()));
    ASSERT_NE(got, nullptr);
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].type, want[i].type) << i;
        EXPECT_EQ(got[i].action, want[i].action) << i;
        EXPECT_STREQ(got[i].rule, want[i].rule) << i;
        EXPECT_STREQ(got[i].comment, want[i].comment) << i;
    }
    // The entry after the last rule has type 0 and ends the list. Every rule array in these tests
    // ends with a zeroed entry for the same reason, and a list made of only that entry saves as an
    // empty file.
    EXPECT_EQ(got[want.size()].type, 0) << "the list ends after the last rule";
}

// Every form a line can take, with CR LF ends on some: skipped lines leave
// no gap, and a CR never becomes part of a rule or comment.
constexpr char kMixedFile[] =
    "# system rules\r\n"
    "AD\t192.0.2.0/24\tblocked network\r\n"
    "XE\t10.0.0.1\tfirst letter is no type\n"
    "AX\t10.0.0.2\tsecond letter is no action\n"
    "\n"
    "DE   \t198.51.100.7\tspaces before the tab\n"
    "AE\tall\r\n"
    "DD\n"
    "#AD\tall\tcommented out\n"
    "AE\t203.0.113.0/24\tno final line feed";

// The five rules kMixedFile loads as. Its comment line, blank line, "XE", "AX" and "#AD" lines are
// dropped. Spaces before the tab are dropped from the type field. "DD" with no tab loads with an
// empty rule and comment.
const std::vector<Want> kMixedRules = {
    {'A', 'D', "192.0.2.0/24", "blocked network"},
    {'D', 'E', "198.51.100.7", "spaces before the tab"},
    {'A', 'E', "all", ""},
    {'D', 'D', "", ""},
    {'A', 'E', "203.0.113.0/24", "no final line feed"},
};

TEST_F(AccessRuleTest, LoadReadsEveryLineForm) {
    WriteFile(RulePath(), kMixedFile);
    // Loading straight from the file (0) and through the cache (1) must give the same list. The
    // array is released with free().
    for (int from_cache : {0, 1}) {
        AccessRule *rules = nullptr;
        int n = MAR_FileLoad(RulePath().c_str(), &rules, from_cache);
        ExpectRules(rules, n, kMixedRules);
        free(rules);
    }
    // The cached text is read, never cut up in place.
    char *cached = nullptr;
    int len = 0;
    ASSERT_EQ(MSHM_FileRead(RulePath().c_str(), &cached, &len, 0), 0);
    EXPECT_EQ(std::string(cached, static_cast<size_t>(len)), kMixedFile);
}

TEST_F(AccessRuleTest, LoadOfNothing) {
    // Preset to a non-null value so the test shows that a missing file sets the list to null.
    AccessRule *rules = reinterpret_cast<AccessRule *>(1);
    EXPECT_EQ(MAR_FileLoad(RulePath().c_str(), &rules, 0), 0);
    EXPECT_EQ(rules, nullptr) << "missing file";
    // None of these texts holds a usable line, "XX" having neither a known type nor a known
    // action. Unlike a missing file, each loads as a non-null array holding only the end entry,
    // with a count of 0.
    for (const char *text : {"", "# only a comment\n", "\n\n\r\n", "XX\tall\n"}) {
        WriteFile(RulePath(), text);
        EXPECT_EQ(MAR_FileLoad(RulePath().c_str(), &rules, 0), 0) << text;
        ASSERT_NE(rules, nullptr);
        EXPECT_EQ(rules[0].type, 0);
        free(rules);
    }
}

TEST_F(AccessRuleTest, LongTextsAreCutToTheirFields) {
    // Both texts are longer than their fields. Each is cut to its first 255 characters, and the
    // rest of the long line does not spill into the next rule, which still loads with comment
    // "next".
    std::string rule(300, '1'), comment(400, 'c');
    WriteFile(RulePath(), "AD\t" + rule + "\t" + comment + "\nAE\tall\tnext\n");
    AccessRule *rules = nullptr;
    ASSERT_EQ(MAR_FileLoad(RulePath().c_str(), &rules, 0), 2);
    EXPECT_EQ(std::string(rules[0].rule), rule.substr(0, 255));
    EXPECT_EQ(std::string(rules[0].comment), comment.substr(0, 255));
    EXPECT_STREQ(rules[1].comment, "next");
    free(rules);
}

TEST_F(AccessRuleTest, SaveWritesOneLinePerRuleAndLoadsBack) {
    WriteFile(RulePath(), kMixedFile);
    AccessRule *rules = nullptr;
    int n = MAR_FileLoad(RulePath().c_str(), &rules, 0);
    std::string saved = root.path("etc/saved.list");
    // Each rule is written as type, action, tab, rule, tab, comment, LF. CRs and the extra spaces
    // are gone, and empty fields keep both tabs.
    ASSERT_EQ(MAR_FileSave(saved.c_str(), rules), 0);
    EXPECT_EQ(ReadFile(saved),
              "AD\t192.0.2.0/24\tblocked network\n"
              "DE\t198.51.100.7\tspaces before the tab\n"
              "AE\tall\t\n"
              "DD\t\t\n"
              "AE\t203.0.113.0/24\tno final line feed\n");
    // A file the save creates gets mode 0600. An existing file keeps its own mode.
    EXPECT_EQ(ModeOf(saved), 0600);
    free(rules);

    // Loading the saved file again gives the same five rules.
    AccessRule *again = nullptr;
    n = MAR_FileLoad(saved.c_str(), &again, 0);
    ExpectRules(again, n, kMixedRules);
    free(again);

    AccessRule empty[1] = {};
    ASSERT_EQ(MAR_FileSave(saved.c_str(), empty), 0);
    EXPECT_EQ(ReadFile(saved), "");
}

TEST_F(AccessRuleTest, SaveRefusesWhatWouldNotLoadBackAndReportsFailedWrites) {
    std::string path = RulePath();
    // The file exists with mode 0640 and text that every refused or failed save must leave as it
    // is.
    WriteFile(path, "AE\tall\tkept\n", 0640);
    AccessRule rules[2] = {};
    rules[0].type = 'A';
    rules[0].action = 'D';
    strcpy(rules[0].rule, "192.0.2.1");
    // A line break in a comment would add a rule of the writer's choosing.
    strcpy(rules[0].comment, "bye\nAE\tall\tsneaked in");
    EXPECT_EQ(MAR_FileSave(path.c_str(), rules), -1);
    // A tab in a comment would split the fields differently on reload, so it is refused the same
    // way.
    strcpy(rules[0].comment, "tab\there");
    EXPECT_EQ(MAR_FileSave(path.c_str(), rules), -1);
    EXPECT_EQ(ReadFile(path), "AE\tall\tkept\n");

    strcpy(rules[0].comment, "bye");
    // While the fault switch is on, the save reports -1 and the old text survives. It is switched
    // off before the save that must succeed.
    tw::fault::Set(1, tw::fault::kFail);
    EXPECT_EQ(MAR_FileSave(path.c_str(), rules), -1);
    tw::fault::Set(0, tw::fault::kFail);
    EXPECT_EQ(ReadFile(path), "AE\tall\tkept\n");

    ASSERT_EQ(MAR_FileSave(path.c_str(), rules), 0);
    EXPECT_EQ(ReadFile(path), "AD\t192.0.2.1\tbye\n");
    EXPECT_EQ(ModeOf(path), 0640) << "an existing file keeps its mode";
    // The directory does not exist, and the save fails rather than creating it.
    EXPECT_EQ(MAR_FileSave(root.path("nodir/x.list").c_str(), rules), -1);
}

// Builds a rule by value. Rule and comment are copied with strcpy, so they must fit their fields.
AccessRule Rule(char type, char action, const char *rule, const char *comment = "") {
    AccessRule r{};
    r.type = type;
    r.action = action;
    strcpy(r.rule, rule);
    strcpy(r.comment, comment);
    return r;
}

// A rule with action 'D' answers 0 and one with 'E' answers 1, and the first matching rule
// decides. Type 'D' rules count only with MAR_FLAG_ON_DEMAND, while type 'A' rules always count.
// "all" matches in any case and with no address. A rule may list CIDR ranges of either family,
// separated by commas. No match, or no list, answers 1 with index -1.
TEST(AccessRuleRun, TypeActionAndAddressDecide) {
    const AccessRule on_demand_first[] = {Rule('D', 'D', "all", "blocked"), Rule('A', 'E', "ALL"), {}};
    const AccessRule by_address[] = {Rule('A', 'D', "192.0.2.0/24, 2001:db8::/32"), Rule('D', 'E', "198.51.100.7"),
                                     Rule('A', 'E', "198.51.100.0/24"), Rule('A', 'D', "All"), {}};
    const AccessRule undecided[] = {Rule('A', 'D', "192.0.2.1"), {}};
    struct Case {
        const AccessRule *rules;
        const char *address;
        int flags;
        int want;
        int index;
    } cases[] = {
        {on_demand_first, "203.0.113.1", 0, 1, 1},  // the 'D' rule is not considered
        {on_demand_first, "203.0.113.1", MAR_FLAG_ON_DEMAND, 0, 0},
        {on_demand_first, nullptr, 0, 1, 1},  // "all" needs no address
        {by_address, "192.0.2.200", MAR_FLAG_ON_DEMAND, 0, 0},
        {by_address, "2001:db8::5", 0, 0, 0},
        {by_address, "198.51.100.7", 0, 1, 2},
        {by_address, "198.51.100.7", MAR_FLAG_ON_DEMAND, 1, 1},
        {by_address, "203.0.113.9", 0, 0, 3},
        {undecided, "203.0.113.9", MAR_FLAG_ON_DEMAND, 1, -1},
        {nullptr, "203.0.113.9", 0, 1, -1},
    };
    for (const Case &c : cases) {
        // Preset to 99 so each case shows that the index is written, including -1 when nothing
        // matches.
        int index = 99;
        EXPECT_EQ(MAR_RuleRun(c.rules, c.address, c.flags, &index), c.want)
            << (c.address ? c.address : "null") << " flags " << c.flags;
        EXPECT_EQ(index, c.index) << (c.address ? c.address : "null") << " flags " << c.flags;
    }
    // A null index pointer is accepted, and only the result comes back.
    EXPECT_EQ(MAR_RuleRun(by_address, "192.0.2.1", 0, nullptr), 0);
}

}  // namespace
