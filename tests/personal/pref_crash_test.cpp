// save_pref2 interrupted at every write point (killed, torn at a page
// boundary, or failed): ".preference" must be the old file or the new one
// byte for byte, keep its "_" lines, and load back to the old or the new
// values (invariants I1..I3 in the top comment of personal/pref.cpp).
#include "crash_points.h"
#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"
#include "tw_test.h"

namespace {

using twtest::CrashRun;
using twtest::KindName;

constexpr const char *kUser = "alice@example.test";

// I1 and I3 over the file's text; empty when they hold.
std::string CheckInvariants(const std::string &text, const std::vector<std::string> &module_lines) {
    if (!text.empty() && text.back() != '\n') return "I1: last line unterminated";
    std::vector<std::string> kept;
    std::string bad;
    for (size_t start = 0; start < text.size();) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl - start);
        start = nl + 1;
        if (line.find('\r') != std::string::npos || line.find(": ") == std::string::npos)
            bad += "I1: line '" + line + "'\n";
        if (!line.empty() && line[0] == '_') kept.push_back(line);
    }
    if (kept != module_lines) bad += "I3: the other modules' lines changed\n";
    return bad;
}

class PrefCrash : public twtest::RootTest {
protected:
    void SetUp() override {
        root.WriteConf("MYHOSTNAME=mail.example.test\nMYDOMAIN=example.test\nDEFAULT_LANGUAGE=en\n"
                       "DEFAULT_CHARSET_ENC=us-ascii\nDEFAULT_CHARSET_WEB=utf-8\nCOOKIE_KEEPTIME=3600\n");
        twtest::WriteFile(root.path("etc/lang.conf"), "en\tus-ascii\tutf-8\t0\t5\t2\n");
        session_init();
        ASSERT_EQ(MakeDomainDir("example.test", nullptr), 0);
        ASSERT_EQ(MakeUserHome(kUser, home_), 0);
    }
    std::string File() const { return std::string(home_) + "/.preference"; }
    char home_[TW_PATH_MAX] = "";
};

TEST_F(PrefCrash, SaveEveryWritePoint) {
    // Long enough to cross a page, so that a torn write would show.
    const std::vector<std::string> module_lines = {"_PSET_addr: " + std::string(3000, 'a'), "_PSET_x: 1",
                                                   "_PSET_y: " + std::string(1500, 'y')};
    pref_setdefault();
    Preference.displen = 20;
    ASSERT_EQ(save_pref2(kUser, &Preference), 1);
    std::string text = twtest::ReadFile(File());
    for (const std::string &l : module_lines) text += l + "\n";
    twtest::WriteFile(File(), text, 0600);
    const std::string old_file = twtest::ReadFile(File());
    ASSERT_EQ(CheckInvariants(old_file, module_lines), "");

    PreferenceRecord next = Preference;
    next.displen = 42;
    snprintf(next.reply_to, sizeof next.reply_to, "%s", "reply@example.test\r\nInjected: 1");
    const twtest::Tree before = twtest::ReadTree(root.dir());
    auto reset = [&] { twtest::RestoreTree(root.dir(), before); };
    auto op = [&] { return save_pref2(kUser, &next) == 1 ? 0 : 1; };
    ASSERT_EQ(twtest::RunInChild(op), 0);
    const std::string new_file = twtest::ReadFile(File());
    ASSERT_NE(new_file, old_file);
    EXPECT_EQ(CheckInvariants(new_file, module_lines), "");

    long points = twtest::ForEachWritePoint(reset, op, [&](const CrashRun &run) {
        std::string at = std::string(KindName(run.kind)) + " at write " + std::to_string(run.point);
        std::string file = twtest::ReadFile(File());
        ASSERT_TRUE(file == old_file || file == new_file) << at << ": " << file.size() << " bytes";  // I2
        EXPECT_EQ(CheckInvariants(file, module_lines), "") << at;
        if (run.kind == tw::fault::kFail) {
            EXPECT_EQ(run.status == 0, file == new_file) << at << ": the result tells what happened";
            for (const std::string &f : twtest::NewFiles(before, twtest::ReadTree(root.dir())))
                EXPECT_EQ(f, "log/error.log") << at << ": a temporary file left";
        }
        PreferenceRecord loaded;
        load_pref2(kUser, &loaded);
        EXPECT_EQ(loaded.displen, file == old_file ? 20 : 42) << at;
    });
    EXPECT_GE(points, 3) << "temporary file write, fsync, rename";
}

}  // namespace
