// Fixture of the page tests: a loaded configuration (UTF-8 pages), the
// preference record at its defaults, the renderer's settings reset, and a
// capture of what a call writes to standard output.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>

#include "tarnwick_foundation.h"
#include "tarnwick_pages.h"
#include "tarnwick_personal.h"
#include "tw_test.h"

namespace pagestest {

class PagesTest : public twtest::RootTest {
protected:
    void SetUp() override {
        root.WriteConf("MYHOSTNAME=mail.example.test\nMYDOMAIN=example.test\nDEFAULT_LANGUAGE=en\n"
                       "DEFAULT_CHARSET_WEB=utf-8\n");
        session_init();
        ASSERT_NE(GINI, nullptr);
        pref_setdefault();
        SetCharset("utf-8");
        IMODE_remainder_show_size = 10485760;
        show_filter = nullptr;
        mark_init();
    }

    static void SetCharset(const std::string &name) {
        snprintf(Preference.charset_web, sizeof Preference.charset_web, "%s", name.c_str());
    }

    // Everything fn writes to standard output.
    static std::string Capture(const std::function<void()> &fn) { return twtest::CapturedStdout(fn); }

    static std::string Show(const std::string &text, int flags) {
        return Capture([&] { show_text(text.c_str(), flags); });
    }
};

}  // namespace pagestest
