// The captcha of the login: whether a login needs one (the service's
// enablement and the user's stored option bit), checking the answer of a
// request through the plug-in with one line in "log/captcha.log" per
// checked answer, producing a question code for the page, and the gate
// the login runs before any password check.
#include <cstring>
#include <string>

#include "foundation/storage_layout.h"
#include "tarnwick_foundation.h"
#include "tarnwick_personal.h"
#include "tarnwick_web.h"

namespace {

void LogAnswer(const char *service, bool success, const char *code, const char *answer) {
    char path[TW_PATH_MAX];
    if (TW_Path(path, sizeof path, tw::layout::kCaptchaLog) < 0) return;
    const char *user = session.user_addr[0] ? session.user_addr : "(unknown)";
    const char *remote = getenv("REMOTE_ADDR");
    if (!remote || !*remote) remote = "(unknown)";
    const char *forwarded = getenv("HTTP_X_FORWARDED_FOR");
    const char *result = success ? "SUCCESS" : "FAIL";
    if (forwarded && *forwarded)
        LOG_FileStr(path, "[%s] [%s] %s [%s] %s %s %s\n", service, result, code, answer, user, forwarded, remote);
    else
        LOG_FileStr(path, "[%s] [%s] %s [%s] %s %s\n", service, result, code, answer, user, remote);
}

}  // namespace

extern "C" {

// The option bit comes from the user's stored preferences only: neither
// the request's "lang" nor the current record may switch the captcha off.
int capt_need_check(const char *domain, const char *user, const char *service, int /*use_current*/) {
    if (!user || !*user || !service || !*service) return -1;
    int state = capt_state(domain, user, service);
    if (state == 4) return 0;
    if (state != 0) return -1;
    PreferenceRecord stored;
    load_pref_struct(user, &stored);
    return (stored.lang_options & TW_LANG_OPT_LOGIN_CAPTCHA) ? 1 : 0;
}

int capt_answer_check(const char *domain, const char *service) {
    if (!service || !*service) return -2;
    const char *code = MCGI_VarStrGet("CaptCode", 0);
    const char *answer = MCGI_VarStrGet("CaptAns", 0);
    if (!code || !*code || !answer || !*answer) return 0;
    CAPT_CONTEXT ctx;
    if (capt_open(&ctx, domain, service, 0) != 0) return -2;
    int rc = capt_verify_ans(&ctx, code, answer);
    int result = rc == 0 ? 1 : rc == 1 ? 0 : (rc == 2 || rc == 3) ? -1 : -2;
    LogAnswer(service, result > 0, code, answer);
    capt_close(&ctx);
    return result;
}

int capt_code_get(const char *domain, const char *service, int clear, const char *clear_text, char *out,
                  int out_size) {
    if (out && out_size > 0) out[0] = '\0';
    if (!out || out_size <= 0 || !service || !*service || (clear && (!clear_text || !*clear_text))) return -1;
    CAPT_CONTEXT ctx;
    if (capt_open(&ctx, domain, service, 0) != 0) return -1;
    if (clear) capt_remove_quiz(&ctx, clear_text);
    void *quiz = nullptr;
    int rc = -1;
    if (capt_new_quiz(&ctx, 0, &quiz) == 0 && quiz) {
        char code[129] = {};
        if (capt_quiz_num(&ctx, quiz, code, static_cast<int>(sizeof code) - 1) == 0 &&
            static_cast<int>(strlen(code)) < out_size) {
            memcpy(out, code, strlen(code) + 1);
            rc = 0;
        }
        capt_free_quiz(&ctx, quiz);
    }
    capt_close(&ctx);
    return rc;
}

int capt_login_gate(void) {
    int need = capt_need_check(session.my_domain, session.user_addr, CAPT_SERVICE_LOGIN, 0);
    if (need == 0) return 0;
    if (need < 0) return 17;
    switch (capt_answer_check(session.my_domain, CAPT_SERVICE_LOGIN)) {
    case 1:
        return 0;
    case 0:
        return 15;
    case -1:
        return 16;
    default:
        return 17;
    }
}

}  // extern "C"
