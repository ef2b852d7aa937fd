// show_text against golden files: each line of golden/cases.txt names a
// case, its flags, the page character set and options; <name>.in is the
// message text and <name>.out what the page receives. After a deliberate
// change of the rendering, run the suite with TW_GOLDEN_UPDATE=1 to write
// the .out files anew, then read their diff before committing it.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pages_fixture.h"

namespace {

struct GoldenCase {
    std::string name;
    int flags = 0;
    std::string charset;
    std::string options;  // "-", or "size0" (IMODE_remainder_show_size 0)
};

std::vector<GoldenCase> LoadCases() {
    std::vector<GoldenCase> cases;
    std::ifstream in(std::string(PAGES_GOLDEN_DIR) + "/cases.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        GoldenCase c;
        std::string flags;
        fields >> c.name >> flags >> c.charset >> c.options;
        c.flags = static_cast<int>(std::stol(flags, nullptr, 0));
        cases.push_back(c);
    }
    return cases;
}

std::string Golden(const std::string &file) {
    return twtest::ReadFile(std::string(PAGES_GOLDEN_DIR) + "/" + file);
}

class ShowTextGolden : public pagestest::PagesTest {};

TEST_F(ShowTextGolden, EveryCaseRendersAsItsGoldenFile) {
    const bool update = getenv("TW_GOLDEN_UPDATE") != nullptr;
    std::vector<GoldenCase> cases = LoadCases();
    ASSERT_GE(cases.size(), 10u);
    for (const GoldenCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetCharset(c.charset);
        IMODE_remainder_show_size = c.options == "size0" ? 0 : 10485760;
        std::string out = Show(Golden(c.name + ".in"), c.flags);
        if (update)
            twtest::WriteFile(std::string(PAGES_GOLDEN_DIR) + "/" + c.name + ".out", out);
        else
            EXPECT_EQ(out, Golden(c.name + ".out"));
    }
}

}  // namespace
