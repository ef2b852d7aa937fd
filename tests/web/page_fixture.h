// Fixture of the page tests (request set-up, standard page variables,
// captcha, login page, CGI entry and login): a configuration with a login
// server and lock-out limits, a language table with a language whose
// default option bits turn the crumb check off and the login captcha on,
// templates written into the form directory, and a reader for pages that
// list their variables as "name=value|".
#pragma once

#include <map>
#include <string>
#include <sys/stat.h>

#include "tarnwick_cgi.h"
#include "tarnwick_web.h"
#include "tests/support/cgi_harness.h"
#include "tests/web/web_fixture.h"

namespace webtest {

class PageTest : public WebTest {
protected:
    void SetUp() override {
        WebTest::SetUp();
        for (const char *name : {"HTTP_COOKIE", "PAM_OTP_TOKEN", "HTTPS", "HTTP_HOST", "HTTP_USER_AGENT",
                                 "SCRIPT_NAME", "HTTP_X_FORWARDED_FOR"})
            unsetenv(name);
        // "xx" is listed with the option bits 0x2080 (crumb check off, login
        // captcha on) as its default.
        twtest::WriteFile(root.path("etc/lang.conf"),
                          "en\tus-ascii\tutf-8\t0\t5\t2\nde\tiso-8859-1\tutf-8\t1\t0\t0\n"
                          "xx\tus-ascii\tutf-8\t0\t0\t8320\n");
        for (const char *lang : {"en", "de", "xx"}) WriteForm(lang, "login.dat", kLoginTemplate);
    }

    std::string Conf() const override {
        return WebTest::Conf() +
               "LOGINSRV=login.example.test\nINFOSRV=info.example.test\n"
               "LOGIN_CHECK_TIME=10\nLOGIN_RETRY_TIMES=3\nLOGIN_LOCK_TIME=10\n"
               "LEVELS={67,0,0,0}{67,0,0,0}{67,0,0,0}{67,0,0,0}{66,0,0,0}{67,0,0,0}\n";
    }

    void WriteForm(const std::string &lang, const std::string &name, const std::string &text) const {
        twtest::MakeDirs(root.path("httpd/form/" + lang));
        twtest::WriteFile(root.path("httpd/form/" + lang + "/" + name), text);
    }

    // Sets the request set of this process (GET with the query).
    static void Request(const std::string &query) {
        setenv("REQUEST_METHOD", "GET", 1);
        setenv("QUERY_STRING", query.c_str(), 1);
        MCGI_VarReset();
    }

    // "name=value|" pairs of a page body.
    static std::map<std::string, std::string> Vars(const std::string &body) {
        std::map<std::string, std::string> out;
        size_t pos = 0;
        while (pos < body.size()) {
            size_t bar = body.find('|', pos);
            if (bar == std::string::npos) break;
            std::string item = body.substr(pos, bar - pos);
            size_t eq = item.find('=');
            if (eq != std::string::npos) out[item.substr(0, eq)] = item.substr(eq + 1);
            pos = bar + 1;
        }
        return out;
    }

    // Installs a captcha plug-in as "vuriveduva_<type>.so" (file and
    // directory modes as given).
    void InstallCaptcha(const std::string &type, const char *from = CAPTCHA_ARITH_MODULE, int mode = 0755) const {
        std::string dir = root.path("captcha/lib");
        twtest::MakeDirs(dir);
        chmod(root.path("captcha").c_str(), 0755);
        chmod(dir.c_str(), 0755);
        twtest::WriteFile(dir + "/vuriveduva_" + type + ".so", twtest::ReadFile(from), mode);
        chmod((dir + "/vuriveduva_" + type + ".so").c_str(), static_cast<mode_t>(mode));
    }

    // Turns the login captcha on for every user ("1") or per user ("2").
    void CaptchaEnabled(const char *value) const {
        twtest::WriteFile(root.path("etc/roduva.conf"), std::string("SPS_LOGIN_CAPTCHA_ENABLED=") + value + "\n");
    }

    // The answer the arithmetic plug-in stored for a question code.
    std::string CaptchaAnswer(const std::string &code) const {
        std::string text = twtest::ReadFile(root.path("tmp/capt_" + code));
        return text.substr(0, text.find('\n'));
    }

    // How often needle occurs in text.
    static int Count(const std::string &text, const std::string &needle) {
        int n = 0;
        for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
        return n;
    }

    std::string LoginLog() const { return twtest::ReadFile(root.path("log/login.log")); }

    // Every variable of the login page, by a short name.
    static constexpr const char *kLoginTemplate =
        "host=$host|domain=$domain|id=$id|lang=$lang|retry=$retry_times|lock=$locktime|err=$ERRORMSG|"
        "hint=$hint|cont=$if_cont|iftoken=$if_token|token=$token|job=$job_id|pre=$pre_cmd|ukey=$user_key|"
        "ifukey=$if_user_key|system=$system|passwd=$pam_passwd|remember=$remember|capt=$ifCaptSupported|"
        "captsrv=$szCaptSrvId|captcode=$szCaptCode|captstat=$nCaptStat|otp=$if_otp_login|otptoken=$otp_token|"
        "crumb=$crumb|uid=$uid|";
};

}  // namespace webtest
